#include "velto_app_lib/updater/update_restart.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_base/logging/log.hpp"

extern char** environ;

namespace velto_app_lib::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRestartLog = "velto_app::updater";
constexpr std::string_view kStartedLine = "started\n";

std::string restart_errno_text(int err) { return std::strerror(err); }

// Takes the failed new version out and puts the previous one back in its place.
Restarted go_back(const fs::path& program_dir, std::string why) {
  const fs::path previous = previous_version_folder(program_dir);
  struct stat st{};
  if (::lstat(previous.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return {RestartOutcome::Stuck, why + "; the previous version is gone, so it cannot be put back"};
  }
  std::error_code ec;
  if (::renameat2(AT_FDCWD, previous.c_str(), AT_FDCWD, program_dir.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      return {RestartOutcome::Stuck, fmt::format("{}; the previous version could not be put back: {}", why, restart_errno_text(errno))};
    }
    // A file system without the exchange: the new version moves aside first.
    const fs::path failed = program_dir.parent_path() / ("." + program_dir.filename().string() + ".failed");
    fs::remove_all(failed, ec);
    if (::rename(program_dir.c_str(), failed.c_str()) != 0 || ::rename(previous.c_str(), program_dir.c_str()) != 0) {
      const int err = errno;
      (void)::rename(failed.c_str(), program_dir.c_str());
      return {RestartOutcome::Stuck, fmt::format("{}; the previous version could not be put back: {}", why, restart_errno_text(err))};
    }
    fs::remove_all(failed, ec);
    return {RestartOutcome::WentBack, std::move(why)};
  }
  // `previous` now holds the version that did not start.
  fs::remove_all(previous, ec);
  return {RestartOutcome::WentBack, std::move(why)};
}

}  // namespace

Restarted start_new_version(const fs::path& program, const std::vector<std::string>& args) {
  const fs::path program_dir = program.parent_path();
  // A socket, not a pipe: a new version whose supervisor is gone must not die of SIGPIPE.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return go_back(program_dir, fmt::format("the new version could not be started: {}", restart_errno_text(errno)));
  }
  // The write end crosses into the new program, and only there, as its descriptor 3.
  constexpr int kChildFd = 3;
  std::vector<std::string> env_text;
  for (char** e = environ; e && *e; ++e) {
    if (!std::string_view(*e).starts_with(std::string(kStartedFdVariable) + "=")) env_text.emplace_back(*e);
  }
  env_text.push_back(fmt::format("{}={}", kStartedFdVariable, kChildFd));
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = args.empty() ? std::vector<std::string>{program.filename().string()} : args;
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], kChildFd);
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    return go_back(program_dir, fmt::format("the new version could not be started: {}", restart_errno_text(spawned)));
  }
  velto_base::logging::info(kRestartLog, "started the new version; waiting for it to say it started",
                            {{"pid", static_cast<std::int64_t>(child)}});
  std::string heard;
  char buf[64];
  while (heard.size() < kStartedLine.size()) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    heard.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (heard.starts_with(kStartedLine)) {
    std::error_code ec;
    fs::remove_all(previous_version_folder(program_dir), ec);
    if (ec) velto_base::logging::warn(kRestartLog, "the previous version could not be removed", {{"err", ec.message()}});
    velto_base::logging::info(kRestartLog, "the new version started");
    return {RestartOutcome::Started, {}};
  }
  // It closed the socket without a word; it is put back only once it has ended.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string how = WIFEXITED(status)   ? fmt::format("exited with status {}", WEXITSTATUS(status))
                          : WIFSIGNALED(status) ? fmt::format("ended by signal {}", WTERMSIG(status))
                                                : std::string("ended");
  auto back = go_back(program_dir, fmt::format("the new version {} before it said it started", how));
  if (back.outcome == RestartOutcome::WentBack) {
    velto_base::logging::warn(kRestartLog, "the new version did not start; the previous version is back", {{"err", back.detail}});
  } else {
    velto_base::logging::error(kRestartLog, "the new version did not start", {{"err", back.detail}});
  }
  return back;
}

StartedSignal StartedSignal::from_environment() {
  const char* text = std::getenv(kStartedFdVariable);
  if (!text) return {};
  char* end = nullptr;
  errno = 0;
  const long fd = std::strtol(text, &end, 10);
  const bool number = errno == 0 && end != text && *end == '\0' && fd > 2 && fd < 65536;
  ::unsetenv(kStartedFdVariable);
  // Only a socket is taken: a stray variable must not make us write into a file.
  struct stat st{};
  if (!number || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  (void)::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  return StartedSignal(static_cast<int>(fd));
}

StartedSignal::StartedSignal(StartedSignal&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

StartedSignal& StartedSignal::operator=(StartedSignal&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

StartedSignal::~StartedSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void StartedSignal::say_started() {
  if (fd_ < 0) return;
  std::size_t done = 0;
  while (done < kStartedLine.size()) {
    const ssize_t n = ::send(fd_, kStartedLine.data() + done, kStartedLine.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd_);
  fd_ = -1;
}

}  // namespace velto_app_lib::updater
