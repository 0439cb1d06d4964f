#pragma once
// The OpenTelemetry SDK's own messages (above all its export failures while a collector cannot
// be reached) go to our log instead of standard error, at a bounded rate: a few a minute, then
// one line that counts what was left out.
#include <cstdint>
#include <mutex>
#include <string_view>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::telemetry {

inline constexpr std::string_view kOtelLogTarget = "velto_core::telemetry::otel";

class OtelLogLimiter {
 public:
  static constexpr std::uint32_t kPerMinute = 5;
  explicit OtelLogLimiter(const velto_base::clock::Clock& clock) : clock_(clock) {}
  // Logs one message of the SDK (level 1 error, 2 warning, 3 info, 4 debug) unless the
  // minute's share is spent.
  void handle(int level, std::string_view message);

 private:
  const velto_base::clock::Clock& clock_;
  velto_base::sync::Mutex mutex_;
  velto_base::clock::MonoTime window_start_ VELTO_GUARDED_BY(mutex_){};
  bool started_ VELTO_GUARDED_BY(mutex_) = false;
  std::uint32_t logged_ VELTO_GUARDED_BY(mutex_) = 0;
  std::uint64_t dropped_ VELTO_GUARDED_BY(mutex_) = 0;
};

// Installs the forwarder as the SDK's log handler, once per process, on the real clock.
void route_otel_log_to_ours();
// Whether the SDK's log handler is that forwarder now.
bool otel_log_goes_to_ours();

}  // namespace velto_core::telemetry
