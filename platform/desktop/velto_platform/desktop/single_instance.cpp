#include "velto_platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "velto_platform/desktop/launch_message.hpp"

namespace velto_platform::desktop {

namespace {

constexpr const char* kSocketName = "instance.sock";
// A launch message is a few arguments; anything bigger is not ours.
constexpr std::size_t kMaxMessage = 64 * 1024;

std::string errno_text(const char* what) { return fmt::format("{}: {}", what, std::strerror(errno)); }

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&&) = delete;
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
  static std::unique_ptr<InstanceListener> make() { return std::unique_ptr<InstanceListener>(new InstanceListener()); }
  static InstanceListener& get(InstanceListener& l) { return l; }
  static void serve(InstanceListener* l, const std::function<void(SecondLaunch)>& on_second);
  [[nodiscard]] static std::expected<std::unique_ptr<InstanceListener>, std::string> start(int fd, std::filesystem::path path,
                                                                                           std::function<void(SecondLaunch)> on_second) {
    auto listener = make();
    listener->path_ = std::move(path);
    listener->fd_ = fd;
    if (::pipe2(listener->wake_, O_CLOEXEC) != 0) return std::unexpected(errno_text("could not make a pipe"));
    InstanceListener* raw = listener.get();
    listener->thread_ = std::thread([raw, cb = std::move(on_second)] { serve(raw, cb); });
    return listener;
  }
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

void InstanceAccess::serve(InstanceListener* l, const std::function<void(SecondLaunch)>& on_second) {
  const unsigned me = ::getuid();
  for (;;) {
    pollfd fds[2] = {{l->fd_, POLLIN, 0}, {l->wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    Fd conn(::accept4(l->fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (conn.fd < 0) continue;
    // A peer of another user is dropped without a word.
    auto uid = socket_peer_uid(conn.fd);
    if (!uid || *uid != me) continue;
    auto line = read_line(conn.fd, 2000);
    if (!line) continue;
    auto launch = read_launch_message(*line);
    if (!launch) continue;
    (void)write_all(conn.fd, "ok\n");
    on_second(std::move(*launch));
  }
}

InstanceListener::~InstanceListener() {
  if (wake_[1] >= 0) {
    char b = 1;
    (void)!::write(wake_[1], &b, 1);
  }
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlink(path_.c_str());
  }
  for (int f : wake_) {
    if (f >= 0) ::close(f);
  }
}

std::expected<InstanceOutcome, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                  const SecondLaunch& launch,
                                                                  std::function<void(SecondLaunch)> on_second) {
  const std::filesystem::path path = dir / kSocketName;
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  // Two rounds: a stale socket is removed once, and a start that loses the race to bind
  // connects to the winner.
  for (int round = 0; round < 3; ++round) {
    auto running = connect_running(path);
    if (!running) return std::unexpected(running.error());
    if (*running) {
      Fd& fd = **running;
      auto uid = socket_peer_uid(fd.fd);
      if (!uid) return std::unexpected(uid.error());
      if (*uid != ::getuid()) {
        return std::unexpected("the instance socket " + path.string() + " belongs to another user");
      }
      const std::string text = launch_message(launch);
      if (!write_all(fd.fd, text)) return std::unexpected(errno_text("could not hand the launch over"));
      if (!read_line(fd.fd, 5000)) return std::unexpected("the running instance did not answer");
      return InstanceOutcome(HandedOver{});
    }
    ::unlink(path.c_str());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.fd < 0) return std::unexpected(errno_text("could not make the instance socket"));
    if (::bind(fd.fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      if (errno == EADDRINUSE) continue;
      return std::unexpected(errno_text("could not bind the instance socket"));
    }
    ::chmod(path.c_str(), 0600);
    if (::listen(fd.fd, 8) != 0) return std::unexpected(errno_text("could not listen on the instance socket"));
    auto listener = InstanceAccess::start(fd.release(), path, std::move(on_second));
    if (!listener) return std::unexpected(listener.error());
    return InstanceOutcome(std::move(*listener));
  }
  return std::unexpected("could not claim the instance socket " + path.string());
}

}  // namespace velto_platform::desktop
