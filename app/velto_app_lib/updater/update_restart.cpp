#include "velto_app_lib/updater/update_restart.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_app_lib/updater/update_trial.hpp"
#include "velto_base/logging/log.hpp"

extern char** environ;

namespace velto_app_lib::updater {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRestartLog = "velto_app::updater";
constexpr std::string_view kStartedLine = "started\n";

constexpr std::string_view kWentBackLine = "went-back\n";
// What the old process waits past the new version's own limit, for its watch to act.
constexpr std::chrono::seconds kOldProcessMargin{15};

std::string restart_errno_text(int err) { return std::strerror(err); }

int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int ms_left(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::int64_t>(0, left.count()));
}

std::string how_it_ended(int status) {
  return WIFEXITED(status)     ? fmt::format("exited with status {}", WEXITSTATUS(status))
         : WIFSIGNALED(status) ? fmt::format("ended by signal {}", WTERMSIG(status))
                               : std::string("ended");
}

}  // namespace

Restarted start_new_version(const fs::path& program, const std::vector<std::string>& args, std::chrono::seconds limit) {
  const fs::path program_dir = program.parent_path();
  // A socket, not a pipe: a new version whose supervisor is gone must not die of SIGPIPE.
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    return go_back_while_on_trial(program_dir, fmt::format("the new version could not be started: {}", restart_errno_text(errno)));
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
    return go_back_while_on_trial(program_dir, fmt::format("the new version could not be started: {}", restart_errno_text(spawned)));
  }
  velto_base::logging::info(kRestartLog, "started the new version; waiting for it to say it started",
                            {{"pid", static_cast<std::int64_t>(child)}});
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string heard;
  char buf[64];
  bool closed = false;
  while (heard.find('\n') == std::string::npos) {
    pollfd p{fds[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, ms_left(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = true;
      break;
    }
    heard.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (heard.starts_with(kStartedLine)) {
    // A new version removes the previous one as it finishes its trial; one that keeps no trial
    // of its own leaves that to this process.
    accept_new_version(program_dir);
    velto_base::logging::info(kRestartLog, "the new version started");
    return {RestartOutcome::Started, {}};
  }
  if (heard.starts_with(kWentBackLine)) {
    velto_base::logging::warn(kRestartLog, "the new version did not start in time and put the previous version back itself");
    return {RestartOutcome::WentBackByItself, {}};
  }
  // It closed the socket without a word, or said nothing in time; it is put back once it has
  // ended, and ended when it has not by the deadline.
  std::string why = fmt::format("the new version said nothing within {} s", limit.count());
  pid_t hung = child;
  if (closed) {
    const int pidfd = pidfd_of(child);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (::poll(&p, 1, ms_left(deadline)) < 0 && errno == EINTR) {
      }
      ::close(pidfd);
    }
    int status = 0;
    pid_t got = -1;
    while ((got = ::waitpid(child, &status, pidfd >= 0 ? WNOHANG : 0)) < 0 && errno == EINTR) {
    }
    if (got == child) {
      why = fmt::format("the new version {} before it said it started", how_it_ended(status));
      hung = 0;
    }
  }
  auto back = go_back_while_on_trial(program_dir, why, hung);
  if (back.outcome == RestartOutcome::Started && hung) {
    // Nothing to go back to any more, yet the new version still said nothing: it finished its
    // trial (or another start went back) meanwhile, and is left to run.
    velto_base::logging::warn(kRestartLog, "the new version said nothing in time", {{"err", why}});
  }
  if (back.outcome == RestartOutcome::Started && !hung) {
    // Its trial was already over: it went back by itself without saying so, or ended after it
    // finished starting.
    return {RestartOutcome::WentBackByItself, why};
  }
  return back;
}

Restarted start_new_version(const fs::path& program, const std::vector<std::string>& args) {
  return start_new_version(program, args, kTrialStartLimit + kOldProcessMargin);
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

StartedSignal::StartedSignal(StartedSignal&& other) noexcept : fd_(other.fd_.exchange(-1)) {}

StartedSignal& StartedSignal::operator=(StartedSignal&& other) noexcept {
  if (this != &other) {
    if (const int fd = fd_.exchange(other.fd_.exchange(-1)); fd >= 0) ::close(fd);
  }
  return *this;
}

StartedSignal::~StartedSignal() {
  if (const int fd = fd_.exchange(-1); fd >= 0) ::close(fd);
}

void StartedSignal::say_started() { say(kStartedLine); }

void StartedSignal::say_went_back() { say(kWentBackLine); }

void StartedSignal::say(std::string_view line) {
  const int fd = fd_.exchange(-1);
  if (fd < 0) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::send(fd, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace velto_app_lib::updater
