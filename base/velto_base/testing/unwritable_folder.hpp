#pragma once
// For tests only: a folder in which nothing new can be made while the object lives, whoever
// runs the test. A user's folder loses its write permission; root passes over permissions, so
// for root the folder is marked immutable instead. Files already open in it can still be
// written, as with a folder whose permissions changed under a running program.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace velto_base::testing {

class UnwritableFolder {
 public:
  explicit UnwritableFolder(std::filesystem::path folder) : folder_(std::move(folder)) {
    struct stat st {};
    if (::stat(folder_.c_str(), &st) != 0) return;
    mode_ = st.st_mode & 07777;
    if (::geteuid() != 0) {
      locked_ = ::chmod(folder_.c_str(), mode_ & ~0222u) == 0;
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags |= FS_IMMUTABLE_FL;
      immutable_ = locked_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
  }
  ~UnwritableFolder() { unlock(); }
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;

  // Whether a new file really cannot be made in the folder (a file system without the
  // immutable mark, for one, cannot hold it).
  bool active() const {
    if (!locked_) return false;
    const auto probe = folder_ / ".velto-write-probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

  void unlock() {
    if (!locked_) return;
    locked_ = false;
    if (!immutable_) {
      ::chmod(folder_.c_str(), mode_);
      return;
    }
    const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    int flags = 0;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
      flags &= ~FS_IMMUTABLE_FL;
      (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    }
    ::close(fd);
  }

 private:
  std::filesystem::path folder_;
  mode_t mode_ = 0700;
  bool locked_ = false;
  bool immutable_ = false;
};

}  // namespace velto_base::testing
