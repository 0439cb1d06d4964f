#include "velto_platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/launch_message.hpp"

namespace velto_platform::desktop {

namespace {

constexpr const char* kSocketName = "instance.sock";
// A launch message is a few arguments; anything bigger is not ours.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr const char* kLockName = "instance.lock";
// Launches waiting to be read at once; more are turned away until one is done.
constexpr std::size_t kMaxCallers = 16;

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

[[nodiscard]] std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return std::unexpected("the instance socket's path is too long: " + p);
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return addr;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads up to a line feed, within a time limit so a silent peer cannot hold the listener.
std::optional<std::string> read_line(int fd, int timeout_ms) {
  std::string out;
  char buf[4096];
  while (out.size() <= kMaxMessage) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    out.append(buf, static_cast<std::size_t>(n));
    if (auto nl = out.find('\n'); nl != std::string::npos) return out.substr(0, nl);
  }
  return std::nullopt;
}

// Connects as a later launch. Empty when nobody listens (a stale socket or none at all).
[[nodiscard]] std::expected<std::optional<Fd>, std::string> connect_running(const std::filesystem::path& path) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::unexpected(errno_text("could not make the instance socket"));
  if (::connect(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return std::optional<Fd>();
    return std::unexpected(errno_text("could not reach the running instance"));
  }
  return std::optional<Fd>(std::move(fd));
}

}  // namespace

struct InstanceAccess {
  [[nodiscard]] static std::expected<std::unique_ptr<InstanceListener>, std::string> start(int fd, int lock_fd,
                                                                                           std::filesystem::path path,
                                                                                           const InstanceOptions& options) {
    auto listener = std::unique_ptr<InstanceListener>(new InstanceListener());
    listener->path_ = std::move(path);
    listener->options_ = options;
    listener->fd_ = fd;
    listener->lock_fd_ = lock_fd;
    if (::pipe2(listener->wake_, O_CLOEXEC) != 0) return std::unexpected(errno_text("could not make a pipe"));
    InstanceListener* raw = listener.get();
    listener->thread_ = std::thread([raw] { serve(raw); });
    return listener;
  }
  static void serve(InstanceListener* l);
};

std::expected<unsigned, std::string> socket_peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::unexpected(errno_text("SO_PEERCRED"));
  return static_cast<unsigned>(cred.uid);
}

std::expected<std::filesystem::path, std::string> instance_dir(std::string_view app_id) {
  std::filesystem::path base;
  if (const char* rt = std::getenv("XDG_RUNTIME_DIR"); rt && rt[0] == '/') {
    base = rt;
  } else {
    // Without a runtime folder, a per-user folder in /tmp; its owner and mode are checked below.
    base = "/tmp";
    app_id = {};
  }
  std::filesystem::path dir =
      app_id.empty() ? base / fmt::format("ai.velto.app-{}", ::getuid()) : base / std::string(app_id);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text("could not make the instance folder"));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errno_text("could not read the instance folder"));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return std::unexpected("the instance folder " + dir.string() + " is not a folder of this user");
  }
  if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
    return std::unexpected(errno_text("could not close the instance folder to other users"));
  }
  return dir;
}

namespace {

// A connection that has not said what it wants yet.
struct Caller {
  Fd fd;
  std::string text;
  std::chrono::steady_clock::time_point deadline;
};

// Reads what a caller sent so far. The launch when its line is whole, or nothing; `done`
// says whether the connection is finished with (a whole line, an error, too much text).
std::optional<SecondLaunch> read_caller(Caller& c, bool& done) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::nullopt;
    if (n <= 0) {
      done = true;
      return std::nullopt;
    }
    c.text.append(buf, static_cast<std::size_t>(n));
    if (auto nl = c.text.find('\n'); nl != std::string::npos) {
      done = true;
      return read_launch_message(std::string_view(c.text).substr(0, nl));
    }
    if (c.text.size() > kMaxMessage) {
      done = true;
      return std::nullopt;
    }
  }
}

}  // namespace

void InstanceAccess::serve(InstanceListener* l) {
  using Clock = std::chrono::steady_clock;
  const unsigned me = ::getuid();
  // Callers are served side by side, each within its time limit: one that connects and says
  // nothing cannot hold up the launches behind it.
  std::vector<Caller> callers;
  for (;;) {
    std::vector<pollfd> fds = {{l->fd_, POLLIN, 0}, {l->wake_[0], POLLIN, 0}};
    int timeout = -1;
    const auto now = Clock::now();
    for (const auto& c : callers) {
      fds.push_back({c.fd.fd, POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      const int ms = static_cast<int>(std::clamp<long long>(left, 0, 60000));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    for (std::size_t i = callers.size(); i-- > 0;) {
      bool done = Clock::now() >= callers[i].deadline;
      if (!done && fds[2 + i].revents) {
        if (auto launch = read_caller(callers[i], done)) {
          // Held or handed on before the answer, so an answered launch is never lost.
          l->deliver(std::move(*launch));
          (void)write_all(callers[i].fd.fd, "ok\n");
        }
      }
      if (done) callers.erase(callers.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (fds[0].revents & POLLIN) {
      Fd conn(::accept4(l->fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (conn.fd < 0) continue;
      // A peer of another user is dropped without a word, and so is one too many.
      auto uid = socket_peer_uid(conn.fd);
      if (!uid || *uid != me || callers.size() >= kMaxCallers) continue;
      callers.push_back(Caller{std::move(conn), {}, Clock::now() + l->options_.connection_limit});
    }
  }
}

void InstanceListener::deliver(SecondLaunch launch) {
  std::lock_guard lock(mutex_);
  if (on_second_) {
    on_second_(std::move(launch));
  } else {
    waiting_.push_back(std::move(launch));
  }
}

void InstanceListener::deliver_to(std::function<void(SecondLaunch)> on_second) {
  std::lock_guard lock(mutex_);
  on_second_ = std::move(on_second);
  for (auto& launch : std::exchange(waiting_, {})) {
    if (on_second_) on_second_(std::move(launch));
  }
}

InstanceListener::~InstanceListener() {
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    // The socket goes while the lock is still held, so no later instance's socket is removed.
    ::unlink(path_.c_str());
    ::close(fd_);
  }
  if (lock_fd_ >= 0) ::close(lock_fd_);
  for (int f : wake_) {
    if (f >= 0) ::close(f);
  }
}

namespace {

// Hands the launch to the instance listening at `path`. Nothing when nobody listens yet.
[[nodiscard]] std::expected<std::optional<InstanceOutcome>, std::string> hand_over(
    const std::filesystem::path& path, const SecondLaunch& launch, std::chrono::steady_clock::time_point deadline) {
  auto running = connect_running(path);
  if (!running) return std::unexpected(running.error());
  if (!*running) return std::optional<InstanceOutcome>();
  Fd& fd = **running;
  auto uid = socket_peer_uid(fd.fd);
  if (!uid) return std::unexpected(uid.error());
  if (*uid != ::getuid()) return std::unexpected("the instance socket " + path.string() + " belongs to another user");
  if (!write_all(fd.fd, launch_message(launch))) {
    return std::optional<InstanceOutcome>(Unanswered{errno_text("the launch could not be handed over")});
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  if (!read_line(fd.fd, static_cast<int>(std::clamp<long long>(left, 1, 60000)))) {
    return std::optional<InstanceOutcome>(Unanswered{"the running instance did not answer"});
  }
  return std::optional<InstanceOutcome>(HandedOver{});
}

// Listens on `path` as the instance that holds the lock `lock_fd`.
[[nodiscard]] std::expected<InstanceOutcome, std::string> listen_as_instance(const std::filesystem::path& path,
                                                                             Fd lock, const InstanceOptions& options) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  // Only the lock's holder binds, so a socket left here is a dead instance's.
  ::unlink(path.c_str());
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0) return std::unexpected(errno_text("could not make the instance socket"));
  if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return std::unexpected(errno_text("could not bind the instance socket"));
  }
  ::chmod(path.c_str(), 0600);
  if (::listen(fd.fd, 16) != 0) return std::unexpected(errno_text("could not listen on the instance socket"));
  auto listener = InstanceAccess::start(fd.fd, lock.fd, path, options);
  if (!listener) return std::unexpected(listener.error());
  fd.release();
  lock.release();
  return InstanceOutcome(std::move(*listener));
}

}  // namespace

namespace {

// Hands the launch over while another instance holds the lock; once the lock is free, takes it
// and listens when `become_instance`, else answers nothing.
[[nodiscard]] std::expected<std::optional<InstanceOutcome>, std::string> claim_or_hand_over(
    const std::filesystem::path& dir, const SecondLaunch& launch, const InstanceOptions& options, bool become_instance) {
  const std::filesystem::path path = dir / kSocketName;
  if (auto addr = socket_address(path); !addr) return std::unexpected(addr.error());
  const std::filesystem::path lock_path = dir / kLockName;
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.fd < 0) return std::unexpected(errno_text("could not open the instance lock"));
  const auto deadline = std::chrono::steady_clock::now() + options.reach_limit;
  for (;;) {
    if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
      if (!become_instance) return std::optional<InstanceOutcome>();
      auto listening = listen_as_instance(path, std::move(lock), options);
      if (!listening) return std::unexpected(listening.error());
      return std::optional<InstanceOutcome>(std::move(*listening));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) return std::unexpected(errno_text("could not take the instance lock"));
    // Another instance holds the lock: it takes the launch once it listens.
    auto handed = hand_over(path, launch, deadline);
    if (!handed) return std::unexpected(handed.error());
    if (*handed) return std::move(*handed);
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::optional<InstanceOutcome>(Unanswered{"the running instance holds its lock but does not listen"});
    }
    // It is still starting (or has just ended and leaves the lock to us next round).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

std::expected<InstanceOutcome, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                  const SecondLaunch& launch,
                                                                  const InstanceOptions& options) {
  auto outcome = claim_or_hand_over(dir, launch, options, true);
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(**outcome);
}

std::expected<std::optional<InstanceOutcome>, std::string> hand_over_to_running(const std::filesystem::path& dir,
                                                                               const SecondLaunch& launch,
                                                                               const InstanceOptions& options) {
  return claim_or_hand_over(dir, launch, options, false);
}

}  // namespace velto_platform::desktop
