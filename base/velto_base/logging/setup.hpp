#pragma once
// Installs the process-wide log outputs once at start-up: the rolling file in the log folder
// (written by its own thread through a bounded queue, so logging never waits for the disk)
// and the coloured console, both behind the filter from VELTO_LOG or the built-in default.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

namespace velto_base::logging {

struct LogSetupError {
  enum class Kind { AlreadyInstalled, AppenderFailed };
  Kind kind;
  // For AppenderFailed: what failed, a colon, a blank and the system error.
  std::string detail;

  std::string message() const;
};

// Keeps the file writer alive; releasing it writes what is queued and closes the file.
class LogGuard {
 public:
  LogGuard(LogGuard&&) noexcept;
  LogGuard& operator=(LogGuard&&) noexcept;
  ~LogGuard();

 private:
  struct State;
  explicit LogGuard(std::unique_ptr<State> state);
  friend std::expected<LogGuard, LogSetupError> init_logging(const std::filesystem::path& log_dir);
  std::unique_ptr<State> state_;
};

// Bounded queue of the file writer; lines beyond it are dropped rather than waited for.
inline constexpr std::size_t kLogQueueLines = 128000;

// The folder must exist. A second call in the process fails with AlreadyInstalled and leaves
// the first installation as it was.
std::expected<LogGuard, LogSetupError> init_logging(const std::filesystem::path& log_dir);

}  // namespace velto_base::logging
