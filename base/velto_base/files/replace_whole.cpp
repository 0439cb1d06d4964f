/*
 * Writes the text to a uniquely named temporary file, syncs and closes it, then renames it over
 * the target, removing the temporary file when a step fails.
 */
#include "velto_base/files/replace_whole.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace velto_base::files {
namespace {

std::string errno_text(int err) { return std::error_code(err, std::system_category()).message(); }

}  // namespace

std::expected<void, std::string> replace_whole_file(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(std::string("the file's path has no folder"));
  // It sits in the target's folder because rename cannot cross file systems; mkstemp overwrites
  // the X's in this string.
  std::string name = (folder / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return std::unexpected(errno_text(errno));
  // The error number comes in as an argument, taken before close and unlink can change errno.
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(name.c_str());
    return std::unexpected(errno_text(err));
  };
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text, so the next one starts at done.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  // The descriptor is not to be closed twice, so fail is not used from here on.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return std::unexpected(errno_text(err));
  }
  if (::rename(name.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(name.c_str());
    return std::unexpected(errno_text(err));
  }
  return {};
}

}  // namespace velto_base::files
