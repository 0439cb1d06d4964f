#pragma once
// A meeting's local diagnostic trace ("asr-trace.jsonl", "speaker-trace.jsonl"): one compact
// JSON object per line, appended under one lock so lines never interleave. A trace that fails
// stops with one warning; the meeting never hears of it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/meeting/clock.hpp"

namespace velto_core::meeting::tracks {

class LocalTraceFile {
 public:
  LocalTraceFile(int fd, std::filesystem::path path, std::shared_ptr<const MeetingClock> clock, std::uint64_t session_start_ms);
  LocalTraceFile(const LocalTraceFile&) = delete;
  LocalTraceFile& operator=(const LocalTraceFile&) = delete;
  ~LocalTraceFile();

  const std::filesystem::path& path() const { return path_; }
  // One line from a serialised record, or the serialiser's refusal (which stops the trace).
  void append_text(const std::expected<std::string, std::string>& line);
  std::uint64_t next_seq();
  // Session milliseconds: the clock's reading less the session's start, never below 0.
  std::uint64_t session_clock_now();
  bool live() const;

 private:
  void stop(std::string_view reason) VELTO_REQUIRES(mu_);

  mutable velto_base::sync::Mutex mu_;
  int fd_ VELTO_GUARDED_BY(mu_);
  const std::filesystem::path path_;
  std::shared_ptr<const MeetingClock> clock_ VELTO_GUARDED_BY(mu_);
  const std::uint64_t session_start_ms_;
  std::uint64_t seq_ VELTO_GUARDED_BY(mu_) = 0;
  bool live_ VELTO_GUARDED_BY(mu_) = true;
  std::string buffer_ VELTO_GUARDED_BY(mu_);
};

// Opens (appending, 0600) or creates the file; nothing, with one warning, when that fails.
std::shared_ptr<LocalTraceFile> open_meeting_trace_file(const std::filesystem::path& folder, std::string_view name,
                                                        std::shared_ptr<const MeetingClock> clock, std::uint64_t session_start_ms);

template <class T>
void append_trace_line(LocalTraceFile& file, const T& record) {
  file.append_text(velto_base::json::to_text(record, velto_base::json::Style::Compact));
}

// Reading a trace back: every complete line must be one JSON object (the JSON layer's nesting
// limit applies); a last line without its line feed is a write cut short by a crash and is
// reported apart, not read.
struct TraceLines {
  std::vector<velto_base::json::Value> lines;
  bool torn_tail = false;
};
[[nodiscard]] std::expected<TraceLines, std::string> parse_trace_lines(std::string_view bytes);
[[nodiscard]] std::expected<TraceLines, std::string> read_trace_file(const std::filesystem::path& path);

}  // namespace velto_core::meeting::tracks
