/*
 * Passes the SDK's internal messages through a one-minute counting window into the program's log.
 * The installed handler gives each message to its limiter, which decides under a mutex whether the
 * message still fits the minute's share and writes to the log only after releasing that mutex.
 */
#include "velto_core/telemetry/otel_log.hpp"

#include <memory>

#include <opentelemetry/sdk/common/global_log_handler.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::telemetry {
namespace {

namespace internal_log = opentelemetry::sdk::common::internal_log;

class Forwarder final : public internal_log::LogHandler {
 public:
  void Handle(internal_log::LogLevel level, const char*, int, const char* msg,
              const opentelemetry::sdk::common::AttributeMap&) noexcept override {
    // The method is noexcept, so an exception leaving it would end the process.
    try {
      limiter_.handle(static_cast<int>(level), msg ? msg : "");
    } catch (...) {
      // The SDK's message is not worth an exception in the exporter's thread.
    }
  }

 private:
  OtelLogLimiter limiter_{velto_base::clock::real_clock()};
};

}  // namespace

void OtelLogLimiter::handle(int level, std::string_view message) {
  namespace log = velto_base::logging;
  std::uint64_t dropped = 0;
  {
    velto_base::sync::LockGuard lock(mutex_);
    const auto now = clock_.monotonic();
    // No timer closes a window: the first message that arrives a minute or more after its start
    // opens the next one and takes the dropped count with it to report.
    if (!started_ || now - window_start_ >= std::chrono::minutes(1)) {
      started_ = true;
      window_start_ = now;
      logged_ = 0;
      dropped = dropped_;
      dropped_ = 0;
    }
    if (logged_ >= kPerMinute) {
      ++dropped_;
      return;
    }
    ++logged_;
  }
  if (dropped > 0) {
    log::warn(kOtelLogTarget, "OpenTelemetry messages left out of the log in the last minute", {{"count", dropped}});
  }
  if (level <= static_cast<int>(internal_log::LogLevel::Warning)) {
    log::warn(kOtelLogTarget, message);
  } else if (level == static_cast<int>(internal_log::LogLevel::Info)) {
    log::info(kOtelLogTarget, message);
  } else {
    log::debug(kOtelLogTarget, message);
  }
}

void route_otel_log_to_ours() {
  static std::once_flag once;
  std::call_once(once, [] {
    internal_log::GlobalLogHandler::SetLogHandler(opentelemetry::nostd::shared_ptr<internal_log::LogHandler>(new Forwarder));
    // At this level the SDK discards its info and debug messages before calling the handler, so
    // they use up none of the share.
    internal_log::GlobalLogHandler::SetLogLevel(internal_log::LogLevel::Warning);
  });
}

bool otel_log_goes_to_ours() {
  return dynamic_cast<Forwarder*>(internal_log::GlobalLogHandler::GetLogHandler().get()) != nullptr;
}

}  // namespace velto_core::telemetry
