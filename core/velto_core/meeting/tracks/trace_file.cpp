/*
 * Appends lines to a meeting's local trace file and reads such a file back as JSON objects. A
 * failure costs only the trace: opening returns null, and the first error while appending turns
 * the trace off with one warning, after which further lines are dropped silently. One mutex covers
 * the descriptor, the line buffer, the counter and the live flag, so whole lines from several
 * threads don't mix.
 */
#include "velto_core/meeting/tracks/trace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::meeting::tracks {
namespace {

constexpr std::string_view kTraceLog = "velto_core::meeting";
// A trace of ours never comes near this; a larger file is not read into memory.
constexpr std::size_t kMaxTraceBytes = 256u << 20;

}  // namespace

// Takes ownership of fd, which the destructor closes.
LocalTraceFile::LocalTraceFile(int fd, std::filesystem::path path, std::shared_ptr<const MeetingClock> clock,
                               std::uint64_t session_start_ms)
    : fd_(fd), path_(std::move(path)), clock_(std::move(clock)), session_start_ms_(session_start_ms) {
  velto_base::sync::LockGuard lock(mu_);
  buffer_.reserve(8192);
}

LocalTraceFile::~LocalTraceFile() {
  velto_base::sync::LockGuard lock(mu_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// Called with mu_ already held, so it takes no lock itself. The live_ check keeps the warning to
// one per file; the descriptor stays open until destruction.
void LocalTraceFile::stop(std::string_view reason) {
  if (!live_) return;
  live_ = false;
  velto_base::logging::warn(kTraceLog, "the meeting's local trace stopped; the meeting continues without it",
                            {{"file", path_.string()}, {"reason", reason}});
}

void LocalTraceFile::append_text(const std::expected<std::string, std::string>& line) {
  velto_base::sync::LockGuard lock(mu_);
  if (!live_) return;
  if (!line) {
    stop(line.error());
    return;
  }
  buffer_.clear();
  buffer_.append(*line);
  buffer_.push_back('\n');
  std::size_t done = 0;
  // write may take only part of the line: if 60 of 100 bytes go out, the next call sends the other
  // 40. A failure midway leaves a line without its newline, which parse_trace_lines reports as a
  // torn tail.
  while (done < buffer_.size()) {
    const auto n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      stop(std::error_code(errno, std::generic_category()).message());
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

std::uint64_t LocalTraceFile::next_seq() {
  velto_base::sync::LockGuard lock(mu_);
  // Numbers are drawn under a different hold of the lock than the append, so lines from two
  // threads can land out of number order.
  return ++seq_;
}

std::uint64_t LocalTraceFile::session_clock_now() {
  std::shared_ptr<const MeetingClock> clock;
  {
    velto_base::sync::LockGuard lock(mu_);
    clock = clock_;
  }
  // Runs outside the lock, so a slow clock doesn't hold up appends. A time before the session
  // start, or no clock, gives 0 instead of wrapping around.
  const auto now = clock ? clock->now_ms() : 0;
  return now > session_start_ms_ ? now - session_start_ms_ : 0;
}

bool LocalTraceFile::live() const {
  velto_base::sync::LockGuard lock(mu_);
  return live_;
}

std::shared_ptr<LocalTraceFile> open_meeting_trace_file(const std::filesystem::path& folder, std::string_view name,
                                                        std::shared_ptr<const MeetingClock> clock, std::uint64_t session_start_ms) {
  auto path = folder / std::string(name);
  // O_APPEND keeps what an existing file holds. The mode given here applies only to a new file, so
  // fchmod sets 0600 on an older one too.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::fchmod(fd, 0600) != 0) {
    // Read before close, which may change errno.
    const auto error = std::error_code(errno, std::generic_category()).message();
    if (fd >= 0) ::close(fd);
    velto_base::logging::warn(kTraceLog, "the meeting's local trace could not be created; the meeting continues without it",
                              {{"file", name}, {"error", error}});
    return nullptr;
  }
  return std::make_shared<LocalTraceFile>(fd, std::move(path), std::move(clock), session_start_ms);
}

std::expected<TraceLines, std::string> parse_trace_lines(std::string_view bytes) {
  TraceLines out;
  std::size_t at = 0;
  std::uint64_t number = 0;
  while (at < bytes.size()) {
    const auto nl = bytes.find('\n', at);
    if (nl == std::string_view::npos) {
      // Text after the last newline is flagged and left unparsed, so a cut-off write doesn't cost
      // the whole lines before it.
      out.torn_tail = true;
      break;
    }
    ++number;
    const auto line = bytes.substr(at, nl - at);
    at = nl + 1;
    auto v = velto_base::json::parse(line);
    if (!v) return std::unexpected(fmt::format("line {}: {}", number, v.error().text()));
    if (!v->is_object()) return std::unexpected(fmt::format("line {}: {}", number, velto_base::json::invalid_type(*v, "an object").text()));
    out.lines.push_back(std::move(*v));
  }
  return out;
}

std::expected<TraceLines, std::string> read_trace_file(const std::filesystem::path& path) {
  auto bytes = velto_base::files::read_whole_file(path, kMaxTraceBytes);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error().message());
  auto lines = parse_trace_lines(*bytes);
  if (!lines) return std::unexpected(path.string() + ": " + lines.error());
  return lines;
}

}  // namespace velto_core::meeting::tracks
