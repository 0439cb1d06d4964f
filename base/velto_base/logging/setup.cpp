#include "velto_base/logging/setup.hpp"

#include <atomic>
#include <mutex>

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "velto_base/logging/filter.hpp"
#include "velto_base/logging/rolling_file.hpp"
#include "velto_base/thread_name/thread_name.hpp"

namespace velto_base::logging {
namespace {

std::atomic<bool> g_installed{false};

// The level in capitals, right-aligned to five places.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = " INFO"; break;
      case spdlog::level::warn: name = " WARN"; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool colour) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  f->add_flag<LevelFlag>('*');
  f->set_pattern(colour ? "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v" : "%Y-%m-%dT%H:%M:%S.%fZ %* %v");
  return f;
}

class RollingSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit RollingSink(RollingFile file) : file_(std::move(file)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    file_.write(std::string_view(buf.data(), buf.size()));
  }
  void flush_() override { file_.flush(); }

 private:
  RollingFile file_;
};

}  // namespace

std::string LogSetupError::message() const {
  if (kind == Kind::AlreadyInstalled) return "a global logging facility is already installed";
  return "could not initialize the rolling log file appender: " + detail;
}

struct LogGuard::State {
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::shared_ptr<spdlog::logger> logger;
};

LogGuard::LogGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&&) noexcept = default;

LogGuard::~LogGuard() {
  if (!state_) return;
  // Back to a plain console logger; the pool writes what is queued before its thread ends.
  auto console = std::make_shared<spdlog::logger>("velto", std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  console->set_level(spdlog::level::trace);
  spdlog::set_default_logger(console);
  state_->logger->flush();
  state_->logger.reset();
  state_->pool.reset();
}

std::expected<LogGuard, LogSetupError> init_logging(const std::filesystem::path& log_dir) {
  if (g_installed.exchange(true)) return std::unexpected(LogSetupError{LogSetupError::Kind::AlreadyInstalled, {}});

  auto file = RollingFile::open(log_dir);
  if (!file) {
    g_installed = false;
    return std::unexpected(LogSetupError{LogSetupError::Kind::AppenderFailed, file.error()});
  }

  auto file_sink = std::make_shared<RollingSink>(std::move(*file));
  file_sink->set_formatter(make_formatter(false));
  auto console_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  console_sink->set_formatter(make_formatter(true));

  auto state = std::make_unique<LogGuard::State>();
  state->pool = std::make_shared<spdlog::details::thread_pool>(
      kLogQueueLines, 1, [] { thread_name::set_current_thread_name("velto-log-writer"); });
  // spdlog 1.10 can only drop the oldest queued line when full; either way no caller waits.
  state->logger = std::make_shared<spdlog::async_logger>(
      "velto", spdlog::sinks_init_list{file_sink, console_sink}, state->pool,
      spdlog::async_overflow_policy::overrun_oldest);
  state->logger->set_level(spdlog::level::trace);
  state->logger->flush_on(spdlog::level::warn);

  install_filter(Filter::from_env());
  spdlog::set_default_logger(state->logger);
  return LogGuard(std::move(state));
}

}  // namespace velto_base::logging
