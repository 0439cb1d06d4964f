#pragma once
// For tests only: a small disk of the test's own, to fill up or make read-only. A child process
// enters a mount namespace of its own (and a user namespace when the test does not run as root,
// where the kernel allows it), mounts a tmpfs of the given size over a folder and runs the body
// there; nothing of it is seen outside the child. Inside, the body may fill the disk, remount it
// read-only, and give up the override of file permissions that root (of the namespace) has, so
// that a read-only file or folder refuses as it does for a user. The body runs in the forked
// child alone, so it starts no thread it does not end; what it finds goes back as text.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_base::testing {

class PrivateDisk {
 public:
  explicit PrivateDisk(std::filesystem::path at) : at_(std::move(at)) {}
  const std::filesystem::path& path() const { return at_; }

  // Writes a file of zeros until the disk refuses; true when it was full at the end.
  bool fill(std::string_view name = "filler") const {
    const int fd = ::open((at_ / name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::vector<char> block(4096, 0);
    std::size_t size = block.size();
    while (size > 0) {
      const ssize_t n = ::write(fd, block.data(), size);
      if (n < 0 && errno == ENOSPC) {
        size /= 2;  // the last blocks one by one, down to the last byte
        continue;
      }
      if (n < 0) break;
    }
    ::close(fd);
    return size == 0;
  }
  // The disk read-only from here on (files open for writing keep it from it).
  bool remount_read_only() const {
    return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_BIND, nullptr) == 0 ||
           ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  // File permissions hold for this process from here on, as for a user who is not root.
  static bool keep_to_permissions() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      data[cap / 32].effective &= ~(1U << (cap % 32));
    }
    return ::syscall(SYS_capset, &header, data) == 0;
  }

 private:
  std::filesystem::path at_;
};

namespace private_disk_detail {

inline bool write_file(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Becomes root of a mount namespace of its own; a private copy of every mount below it.
inline std::string enter_namespace() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (uid == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
  } else {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return std::string("unshare: ") + std::strerror(errno);
    if (!write_file("/proc/self/setgroups", "deny") || !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return "the user namespace's maps could not be written";
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return std::string("mount --make-rprivate: ") + std::strerror(errno);
  return {};
}

}  // namespace private_disk_detail

// Runs `body` on a fresh disk of `bytes` mounted over the folder `at` (which must exist). The
// answer is what the body returned (empty when all it checked held); the error says why the child
// could not run it: the namespace, the mount, or its end.
inline std::expected<std::string, std::string> on_private_disk(const std::filesystem::path& at, std::size_t bytes,
                                                               const std::function<std::string(const PrivateDisk&)>& body) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::close(fds[0]);
    std::string out = private_disk_detail::enter_namespace();
    char kind = 'n';  // no namespace
    if (out.empty()) {
      const std::string size = "size=" + std::to_string(bytes) + ",mode=0700";
      if (::mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        out = std::string("mount tmpfs: ") + std::strerror(errno);
      } else {
        kind = 'r';  // ran
        out = body(PrivateDisk(at));
      }
    }
    const std::string message = std::string(1, kind) + out;
    std::size_t sent = 0;
    while (sent < message.size()) {
      const ssize_t n = ::write(fds[1], message.data() + sent, message.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || got.empty()) {
    return std::unexpected("the child on the private disk ended early (status " + std::to_string(status) + "): " + got);
  }
  if (got[0] != 'r') return std::unexpected("no private disk: " + got.substr(1));
  return got.substr(1);
}

}  // namespace velto_base::testing
