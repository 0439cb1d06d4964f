/*
 * Appends log bytes to a file named after the current UTC date and moves to another file when the
 * date changes. open() and write() both go through open_for(), which prunes the folder, opens the
 * day's file and only then replaces the handle, path and day number held so far. write() compares
 * that day number with the clock on each call. Nothing here locks, so calls on one object must not
 * overlap.
 */
#include "velto_base/logging/rolling_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace velto_base::logging {
namespace {

// Floors rather than truncates, so one hour before the 1970 epoch is day -1 and not day 0.
long long utc_day(clock::WallTime t) {
  return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
}

// Creation time where the file system keeps one, else the last change.
std::pair<long long, long long> born(const std::filesystem::path& p) {
  struct statx sx {};
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return {t.tv_sec, t.tv_nsec};
  }
  // A file that cannot be examined gets the earliest ordinary time and so sorts as the oldest.
  return {0, 0};
}

// Keeps one earlier file beside the one about to be opened, never deleting that one.
void prune(const std::filesystem::path& dir, const std::string& current) {
  struct Entry {
    std::pair<long long, long long> born;
    std::filesystem::path path;
  };
  std::vector<Entry> others;
  bool current_exists = false;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    // Any regular file whose name begins with the prefix is a candidate for removal, whatever
    // follows it.
    if (!name.starts_with(kLogFilePrefix) || !it->is_regular_file(ec)) continue;
    if (name == current) {
      current_exists = true;
      continue;
    }
    others.push_back({born(it->path()), it->path()});
  }
  std::sort(others.begin(), others.end(), [](const Entry& a, const Entry& b) {
    // Oldest first; files born at the same instant are ordered by path, and so by the date in
    // their names.
    return a.born != b.born ? a.born < b.born : a.path < b.path;
  });
  const std::size_t keep = current_exists ? 0 : 1;
  for (std::size_t i = 0; i + keep < others.size(); ++i) std::filesystem::remove(others[i].path, ec);
}

}  // namespace

std::string RollingFile::file_name_for(clock::WallTime time) {
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(time)};
  return fmt::format("{}.{:04}-{:02}-{:02}", kLogFilePrefix, static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

// The clock is kept by address, so it must outlive the returned object.
std::expected<RollingFile, std::string> RollingFile::open(std::filesystem::path dir, const clock::Clock& clock) {
  RollingFile f(std::move(dir), clock);
  if (auto r = f.open_for(clock.wall()); !r) return std::unexpected(r.error());
  return f;
}

std::expected<void, std::string> RollingFile::open_for(clock::WallTime now) {
  const auto name = file_name_for(now);
  prune(dir_, name);
  auto path = dir_ / name;
  // The log is the user's alone from its first line; an older, wider file is closed again.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("could not open {}: {}", path.string(), std::strerror(errno)));
  struct stat st {};
  // The mode given to open() applies only to a file it creates, so an existing one is narrowed
  // here: 0644 & 0700 leaves 0600. A failure to do so is ignored.
  if (::fstat(fd, &st) == 0 && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
  std::FILE* file = ::fdopen(fd, "a");
  if (!file) {
    // Saved first because close() may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("could not open {}: {}", path.string(), std::strerror(err)));
  }
  std::setvbuf(file, nullptr, _IOLBF, BUFSIZ);  // whole lines reach the file as they are written
  // The old file is closed only now that the new one is ready, so each error return above leaves
  // the object writing where it did.
  if (file_) std::fclose(file_);
  file_ = file;
  path_ = std::move(path);
  day_ = utc_day(now);
  return {};
}

// The source is left with a null file_, so its destructor does not close the file that now belongs
// here.
RollingFile::RollingFile(RollingFile&& other) noexcept
    : dir_(std::move(other.dir_)),
      clock_(other.clock_),
      path_(std::move(other.path_)),
      file_(std::exchange(other.file_, nullptr)),
      day_(other.day_) {}

RollingFile& RollingFile::operator=(RollingFile&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    dir_ = std::move(other.dir_);
    clock_ = other.clock_;
    path_ = std::move(other.path_);
    file_ = std::exchange(other.file_, nullptr);
    day_ = other.day_;
  }
  return *this;
}

RollingFile::~RollingFile() {
  if (file_) std::fclose(file_);
}

void RollingFile::write(std::string_view bytes) {
  // One clock reading serves both the comparison and the new file's name. After a failed open the
  // day is still advanced, so the open is not tried again for each line, only at the next change
  // of date.
  const auto now = clock_->wall();
  // A new day's file that cannot be opened leaves the lines in the old one rather than nowhere.
  if (utc_day(now) != day_ && !open_for(now)) day_ = utc_day(now);
  if (file_) std::fwrite(bytes.data(), 1, bytes.size(), file_);
}

void RollingFile::flush() {
  if (file_) std::fflush(file_);
}

}  // namespace velto_base::logging
