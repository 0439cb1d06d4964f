/*
 * Builds the process-wide logger and takes it down again. init_logging() opens the rolling file,
 * gives it to a LogWriter thread and installs a spdlog logger with two sinks, one queueing lines
 * for that thread and one writing to the coloured console. The returned LogGuard owns the
 * installation: its destructor puts a console logger back and drains the queue.
 */
#include "velto_base/logging/setup.hpp"

#include <atomic>
#include <memory>
#include <vector>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "velto_base/logging/filter.hpp"
#include "velto_base/logging/rolling_file.hpp"
#include "velto_base/logging/writer.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_base::logging {
namespace {

// Set by the first successful init_logging() and not cleared when the guard goes, so logging can
// be installed once per process.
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
      // Also takes in spdlog's critical level, which Level has no counterpart for.
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool colour) {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  // The flag has to be registered before set_pattern(), which compiles the pattern and looks up
  // '*' at that moment. The UTC time type above is what makes the literal Z in the pattern true.
  f->add_flag<LevelFlag>('*');
  f->set_pattern(colour ? "%Y-%m-%dT%H:%M:%S.%fZ %^%*%$ %v" : "%Y-%m-%dT%H:%M:%S.%fZ %* %v");
  return f;
}

class FileOutput final : public LineOutput {
 public:
  // Needs no lock around the file, since only the writer thread calls a LineOutput.
  explicit FileOutput(RollingFile file) : file_(std::move(file)) {}
  void write(std::string_view line) override { file_.write(line); }
  void flush() override { file_.flush(); }

 private:
  RollingFile file_;
};

// Formats on the logging thread and hands the line to the writer; a warning or worse is
// flushed to the file as soon as the writer has written it.
class QueueSink final : public spdlog::sinks::sink {
 public:
  explicit QueueSink(std::shared_ptr<LogWriter> writer) : writer_(std::move(writer)) {}

  void log(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    {
      // A pattern formatter caches state between calls, so threads must take turns. The lock ends
      // before the push, keeping the queue's mutex out of it.
      sync::LockGuard lock(mutex_);
      formatter_->format(msg, buf);
    }
    writer_->push(std::string(buf.data(), buf.size()), msg.level >= spdlog::level::warn);
  }
  // The logger calls this after a warning or worse, on the logging thread. The flush request has
  // already gone along with the line in log(), so there is nothing to wait for here.
  void flush() override {}
  void set_pattern(const std::string& pattern) override {
    set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
  }
  void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
    sync::LockGuard lock(mutex_);
    formatter_ = std::move(formatter);
  }

 private:
  const std::shared_ptr<LogWriter> writer_;
  sync::Mutex mutex_;
  std::unique_ptr<spdlog::formatter> formatter_ VELTO_GUARDED_BY(mutex_) = make_formatter(false);
};

}  // namespace

std::string LogSetupError::message() const {
  if (kind == Kind::AlreadyInstalled) return "a global logging facility is already installed";
  return "could not initialize the rolling log file appender: " + detail;
}

struct LogGuard::State {
  std::shared_ptr<LogWriter> writer;
  std::shared_ptr<spdlog::logger> logger;
};

LogGuard::LogGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves are defaulted here and not in the header because unique_ptr needs the complete State
// to delete it.
LogGuard::LogGuard(LogGuard&&) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&&) noexcept = default;

LogGuard::~LogGuard() {
  // A moved-from guard owns nothing and must not touch the logger.
  if (!state_) return;
  // Back to a plain console logger; the writer writes what is queued before its thread ends.
  auto console = std::make_shared<spdlog::logger>("velto", std::make_shared<spdlog::sinks::stderr_color_sink_mt>());
  console->set_level(spdlog::level::trace);
  spdlog::set_default_logger(console);
  // Stopped only after the swap, so that new events already go to the console instead of being
  // dropped by a stopped writer.
  state_->writer->stop();
  // A thread may still be inside the file logger it fetched before the swap: the logger and its
  // stopped writer (which drops what comes late) stay for the rest of the process.
  static sync::Mutex retired_lock;
  // Allocated and never deleted, since a plain static vector would be destroyed at exit and take
  // the loggers with it.
  static auto* retired = new std::vector<std::shared_ptr<spdlog::logger>>();
  sync::LockGuard lock(retired_lock);
  retired->push_back(std::move(state_->logger));
}

std::expected<LogGuard, LogSetupError> init_logging(const std::filesystem::path& log_dir) {
  // The exchange tests and claims in one step, so of two threads calling at once only one goes on.
  if (g_installed.exchange(true)) return std::unexpected(LogSetupError{LogSetupError::Kind::AlreadyInstalled, {}});

  auto file = RollingFile::open(log_dir);
  if (!file) {
    // Gives the claim back, so a later call with a usable folder can succeed.
    g_installed = false;
    return std::unexpected(LogSetupError{LogSetupError::Kind::AppenderFailed, file.error()});
  }

  auto state = std::make_unique<LogGuard::State>();
  state->writer = std::make_shared<LogWriter>(std::make_unique<FileOutput>(std::move(*file)), kLogQueueLines);
  auto file_sink = std::make_shared<QueueSink>(state->writer);
  auto console_sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  console_sink->set_formatter(make_formatter(true));
  state->logger = std::make_shared<spdlog::logger>("velto", spdlog::sinks_init_list{file_sink, console_sink});
  // Lets every level through, because event() has already asked the filter.
  state->logger->set_level(spdlog::level::trace);
  state->logger->flush_on(spdlog::level::warn);

  install_filter(Filter::from_env());
  spdlog::set_default_logger(state->logger);
  // The caller must hold on to the guard; dropping it at once undoes the installation.
  return LogGuard(std::move(state));
}

}  // namespace velto_base::logging
