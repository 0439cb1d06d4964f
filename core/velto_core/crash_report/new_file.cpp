/*
 * Creates or overwrites files through raw descriptors, because the flags that refuse links and
 * existing names belong to open(2). Both public functions open the file and hand the descriptor to
 * write_all, which closes it whatever the outcome.
 */
#include "velto_core/crash_report/new_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velto_core::crash_report {
namespace {

// Owns fd from here on, so callers must not close it. write may take fewer bytes than asked, hence
// the loop.
[[nodiscard]] std::expected<void, std::string> write_all(int fd, const std::filesystem::path& path, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved before close, which may change errno.
      const std::string err = std::strerror(errno);
      ::close(fd);
      return std::unexpected(fmt::format("could not write {}: {}", path.string(), err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close.
  if (::close(fd) != 0) return std::unexpected(fmt::format("could not write {}: {}", path.string(), std::strerror(errno)));
  return {};
}

}  // namespace

std::expected<CreateResult, std::string> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) return CreateResult::NameTaken;
    return std::unexpected(fmt::format("could not create {}: {}", path.string(), std::strerror(errno)));
  }
  if (auto r = write_all(fd, path, bytes); !r) return std::unexpected(r.error());
  return CreateResult::Written;
}

std::expected<void, std::string> overwrite_file(const std::filesystem::path& path, std::string_view bytes) {
  // Without O_CREAT a missing file is an error.
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("could not open {}: {}", path.string(), std::strerror(errno)));
  return write_all(fd, path, bytes);
}

}  // namespace velto_core::crash_report
