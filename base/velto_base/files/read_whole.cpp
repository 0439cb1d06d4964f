/*
 * Reads a file through POSIX calls into a string, checking the size after each piece and closing
 * the descriptor on one shared way out.
 */
#include "velto_base/files/read_whole.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace velto_base::files {

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string bytes;
  std::error_code ec;
  char buf[65536];
  for (;;) {
    const auto n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal that interrupts the read is no failure; the same read is tried again.
      if (errno == EINTR) continue;
      ec = std::error_code(errno, std::generic_category());
      break;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // Exactly max_bytes passes; at most one buffer beyond it is ever held.
    if (bytes.size() > max_bytes) {
      ec = std::make_error_code(std::errc::file_too_large);
      break;
    }
  }
  ::close(fd);
  if (ec) return std::unexpected(ec);
  return bytes;
}

}  // namespace velto_base::files
