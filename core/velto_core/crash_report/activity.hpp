#pragma once
// What the program is doing right now (dictation, meeting, both or idle), kept in the small
// file "activity.json" of the crashes folder by a thread of its own, so that the next run can
// attribute a native crash that left no crash report behind.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "velto_core/trace/values.hpp"

namespace velto_core::crash_report {

std::atomic<std::uint64_t>& dictation_activity();
std::atomic<std::uint64_t>& meeting_activity();

// Both, dictation, meeting or idle from the two counters; never unknown.
trace::Capability current_capability();

// Wakes the marker thread, when there is one.
void notify_activity();

// One raise of one activity counter for as long as it is held.
class ActivityGuard {
 public:
  ActivityGuard() = default;
  explicit ActivityGuard(std::atomic<std::uint64_t>& counter);
  ActivityGuard(ActivityGuard&& other) noexcept;
  // The new counter is raised before the old one is released.
  ActivityGuard& operator=(ActivityGuard&& other) noexcept;
  ActivityGuard(const ActivityGuard&) = delete;
  ActivityGuard& operator=(const ActivityGuard&) = delete;
  ~ActivityGuard();
  void release();

 private:
  std::atomic<std::uint64_t>* counter_ = nullptr;
};

struct RunMarker {
  std::uint32_t pid = 0;
  std::string build;
  trace::Capability capability = trace::Capability::Idle;
  friend bool operator==(const RunMarker&, const RunMarker&) = default;
};

// Compact: {"pid":…,"build":"…","capability":"…"}.
std::string write_run_marker(const RunMarker& marker);
std::optional<RunMarker> read_run_marker(std::string_view text);

// Reads the marker the previous run left, then (once per process) starts the thread
// "velto-activity-marker" that rewrites the file whenever the capability changes.
std::optional<RunMarker> start_activity_marker(const std::filesystem::path& crashes_dir, const std::string& build);

// Replaces `target` whole: writes "<name>.tmp" beside it and renames it over the target.
[[nodiscard]] bool replace_file(const std::filesystem::path& target, std::string_view content, std::string& error);

}  // namespace velto_core::crash_report
