#pragma once
// Child processes that cannot outlive us: each one starts in its own process group, gets
// SIGKILL when the thread that started it ends (so callers start long-lived children from a
// thread that lives as long as the child), sees only the descriptors it is given (whatever
// else of ours is open, close-on-exec or not), and is
// waited for and killed through a pidfd, so a recycled process id is never hit.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velto_platform::child_process {

// An owned file descriptor, closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

struct SpawnSpec {
  std::filesystem::path program;
  std::vector<std::string> args;  // without the program name
  // The whole environment of the child: nothing of ours is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  // Standard input is always the null device; output and error go to pipes or the null device.
  bool pipe_stdout = true;
  bool pipe_stderr = true;
  // The child starts with SIGPIPE ignored, so a write to a closed pipe fails instead of killing
  // it; otherwise SIGPIPE has its default action.
  bool ignore_sigpipe = false;
};

class ChildProcess {
 public:
  virtual ~ChildProcess() = default;
  virtual std::uint32_t pid() const = 0;
  // The read ends of the output pipes, handed over once.
  virtual UniqueFd take_stdout() = 0;
  virtual UniqueFd take_stderr() = 0;
  // The exit status once the child has ended (a signal gives 128 + its number); empty while
  // it runs; an error when its state cannot be read.
  [[nodiscard]] virtual std::expected<std::optional<int>, std::string> try_wait() = 0;
  // The same, waiting up to `timeout` for the end.
  [[nodiscard]] virtual std::expected<std::optional<int>, std::string> wait_for(std::chrono::milliseconds timeout) = 0;
  // SIGKILL to the child and its process group; an ended child is left alone.
  [[nodiscard]] virtual std::expected<void, std::string> kill() = 0;
};

// What became of a process that a record from an earlier run names.
enum class ReapOutcome : std::uint8_t { Killed, Gone, OtherExecutable, Unreadable, Refused };

class ProcessSpawner {
 public:
  virtual ~ProcessSpawner() = default;
  // Fails with a sentence that names the system error when the program cannot be started.
  [[nodiscard]] virtual std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnSpec& spec) = 0;
  // Kills `pid` only while it runs `executable` (compared after resolving links); the check
  // and the kill go through one pidfd, so the process checked is the process killed.
  virtual ReapOutcome kill_if_running(std::uint32_t pid, const std::filesystem::path& executable) = 0;
};

}  // namespace velto_platform::child_process
