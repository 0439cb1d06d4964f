#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_platform::child_process {

namespace {

std::string errno_text(int e) { return std::system_category().message(e); }

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidfd_send_signal(int pidfd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0)); }

class LinuxChild final : public ChildProcess {
 public:
  LinuxChild(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err)
      : pid_(pid), pidfd_(std::move(pidfd)), out_(std::move(out)), err_(std::move(err)) {}

  // A child that is still ours when the handle goes is killed; its zombie is collected when
  // it has already ended, otherwise the process-group kill has it gone shortly.
  ~LinuxChild() override {
    velto_base::sync::LockGuard lock(mutex_);
    if (!status_) {
      ::kill(-pid_, SIGKILL);
      pidfd_send_signal(pidfd_.get(), SIGKILL);
      // Best effort: a destructor has nowhere to report, and a child not yet gone dies of the kill.
      (void)reap(WNOHANG);
    }
  }

  std::uint32_t pid() const override { return static_cast<std::uint32_t>(pid_); }
  UniqueFd take_stdout() override { return std::move(out_); }
  UniqueFd take_stderr() override { return std::move(err_); }

  std::expected<std::optional<int>, std::string> try_wait() override {
    velto_base::sync::LockGuard lock(mutex_);
    if (status_) return status_;
    if (auto e = reap(WNOHANG); !e) return std::unexpected(e.error());
    return status_;
  }

  std::expected<std::optional<int>, std::string> wait_for(std::chrono::milliseconds timeout) override {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto now = try_wait();
      if (!now || *now) return now;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::optional<int>{};
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
  }

  std::expected<void, std::string> kill() override {
    velto_base::sync::LockGuard lock(mutex_);
    if (status_) return {};
    // The group can only be ours while the child is not yet reaped.
    ::kill(-pid_, SIGKILL);
    if (pidfd_send_signal(pidfd_.get(), SIGKILL) != 0 && errno != ESRCH) {
      return std::unexpected(fmt::format("could not kill process {}: {}", pid_, errno_text(errno)));
    }
    return {};
  }

 private:
  // The pid cannot be reused before this reaps it, so waitpid names the same process as the pidfd.
  [[nodiscard]] std::expected<void, std::string> reap(int flags) VELTO_REQUIRES(mutex_) {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return std::unexpected(fmt::format("could not read the state of process {}: {}", pid_, errno_text(errno)));
    if (got == 0) return {};
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return {};
  }

  const pid_t pid_;
  UniqueFd pidfd_;
  UniqueFd out_;
  UniqueFd err_;
  velto_base::sync::Mutex mutex_;
  std::optional<int> status_ VELTO_GUARDED_BY(mutex_);
};

// For kernels without close_range: marks every descriptor from `first` below `end` close-on-exec.
// Async-signal-safe.
void mark_cloexec_from(int first, int end) {
  for (int fd = first; fd < end; ++fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

[[nodiscard]] std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(fmt::format("could not make a pipe: {}", errno_text(errno)));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

class LinuxSpawner final : public ProcessSpawner {
 public:
  LinuxSpawner() {
    static std::once_flag once;
    // Our sockets and pipes report a closed peer as an error instead of killing us.
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
  }

  // posix_spawn cannot ask for a parent-death signal, so the same steps run between fork and
  // exec here; the child calls only async-signal-safe functions on memory prepared before.
  std::expected<std::unique_ptr<ChildProcess>, std::string> spawn(const SpawnSpec& spec) override {
    const std::string program = spec.program.string();
    std::vector<std::string> argv_text{program};
    argv_text.insert(argv_text.end(), spec.args.begin(), spec.args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text;
    for (const auto& [k, v] : spec.env) env_text.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd) return std::unexpected(fmt::format("could not open /dev/null: {}", errno_text(errno)));
    auto out = make_pipe();
    if (!out) return std::unexpected(out.error());
    auto err = make_pipe();
    if (!err) return std::unexpected(err.error());
    auto status = make_pipe();  // carries the errno of a failed exec
    if (!status) return std::unexpected(status.error());
    const int out_target = spec.pipe_stdout ? out->write.get() : null_fd.get();
    const int err_target = spec.pipe_stderr ? err->write.get() : null_fd.get();
    const pid_t parent = ::getpid();
    const bool ignore_sigpipe = spec.ignore_sigpipe;
    rlimit files{};
    const int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                           ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                           : 1 << 16;

    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(fmt::format("could not start {}: {}", program, errno_text(errno)));
    if (pid == 0) {
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(127);
      sigset_t none;
      ::sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
      if (::dup2(null_fd.get(), 0) < 0 || ::dup2(out_target, 1) < 0 || ::dup2(err_target, 2) < 0) {
        const int e = errno;
        (void)!::write(status->write.get(), &e, sizeof e);
        ::_exit(127);
      }
      // Descriptors another part of the process opened without close-on-exec (a library's
      // socket, a file) must not reach the child: everything above the standard three closes
      // at exec, the status pipe included.
      if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) mark_cloexec_from(3, max_fd);
      ::execve(program.c_str(), argv.data(), envp.data());
      const int e = errno;
      (void)!::write(status->write.get(), &e, sizeof e);
      ::_exit(127);
    }

    UniqueFd pidfd(pidfd_open(pid));
    status->write = UniqueFd();
    out->write = UniqueFd();
    err->write = UniqueFd();
    int child_errno = 0;
    ssize_t n;
    do {
      n = ::read(status->read.get(), &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    if (!pidfd) {
      const int e = errno;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return std::unexpected(fmt::format("could not watch {}: {}", program, errno_text(e)));
    }
    auto child = std::make_unique<LinuxChild>(pid, std::move(pidfd), spec.pipe_stdout ? std::move(out->read) : UniqueFd(),
                                              spec.pipe_stderr ? std::move(err->read) : UniqueFd());
    if (n == static_cast<ssize_t>(sizeof child_errno)) {
      (void)child->wait_for(std::chrono::milliseconds(1000));
      return std::unexpected(fmt::format("could not start {}: {}", program, errno_text(child_errno)));
    }
    return child;
  }

  ReapOutcome kill_if_running(std::uint32_t pid, const std::filesystem::path& executable) override {
    UniqueFd pidfd(pidfd_open(static_cast<pid_t>(pid)));
    if (!pidfd) return ReapOutcome::Gone;
    std::error_code ec;
    const auto running = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (ec) return ReapOutcome::Unreadable;
    auto expected = std::filesystem::weakly_canonical(executable, ec);
    if (ec) expected = executable;
    if (running != expected) return ReapOutcome::OtherExecutable;
    if (pidfd_send_signal(pidfd.get(), SIGKILL) != 0) return errno == ESRCH ? ReapOutcome::Gone : ReapOutcome::Refused;
    return ReapOutcome::Killed;
  }
};

}  // namespace

std::shared_ptr<ProcessSpawner> linux_process_spawner() { return std::make_shared<LinuxSpawner>(); }

}  // namespace velto_platform::child_process
