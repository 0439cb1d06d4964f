#pragma once
// Read-only shapes built on the store: one meeting with all its parts, the names meetings are
// filed under, and the assistant's filtered, paged list of meetings.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/store/meeting_store.hpp"

namespace velto_core::meeting::store {

struct MeetingBundle {
  MeetingRecord meeting;
  std::optional<NotesRecord> notes;
  std::vector<ActionItem> action_items;
  std::vector<SpeakerAssignment> speakers;  // ascending local id
  TranscriptView utterances;                // transcript order
};

// None when no meeting has that id; a failure of any read is the whole result.
[[nodiscard]] StoreResult<std::optional<MeetingBundle>> read_meeting_with_parts(MeetingStore& store, std::string_view meeting_id);

// Every readable meeting row in listing order but those of `except`.
[[nodiscard]] StoreResult<std::vector<MeetingRecord>> filing_records_except(MeetingStore& store, std::optional<std::string_view> except);
// One spelling per case-insensitive name (the newest meeting's), in order of first appearance.
[[nodiscard]] StoreResult<std::vector<std::string>> known_project_names(MeetingStore& store, std::optional<std::string_view> except);
[[nodiscard]] StoreResult<std::vector<std::string>> known_tag_names(MeetingStore& store, std::optional<std::string_view> except);
// The project of the newest meeting of that calendar series that has one.
[[nodiscard]] StoreResult<std::optional<std::string>> series_project_lookup(MeetingStore& store, CalendarProvider provider,
                                                                            std::string_view series_id);
[[nodiscard]] StoreResult<std::vector<MeetingRecord>> meetings_in_project(MeetingStore& store, std::string_view project);

// Whether an open item is assigned to a system speaker whose row gives it no name or link.
bool has_unnamed_speaker_open_items(const std::vector<ActionItem>& items, const std::vector<SpeakerAssignment>& speakers);

struct ProjectFilter {
  enum class Kind : std::uint8_t { Any, NoProject, Named };
  Kind kind = Kind::Any;
  std::string name;  // Named only
};

// The last meeting of the previous page.
struct MeetingListCursor {
  std::uint64_t started_at_unix_ms = 0;
  std::string id;
  friend bool operator==(const MeetingListCursor&, const MeetingListCursor&) = default;
};

struct MeetingListQuery {
  std::optional<std::string> tag;
  std::optional<MeetingListCursor> cursor;
  ProjectFilter project;
  std::uint64_t limit = 0;  // 0 counts as 1, above 50 as 50
  bool open_items = false;
};

struct MeetingListEntry {
  MeetingRecord meeting;
  std::optional<NotesRecord> notes;
  std::vector<ActionItem> action_items;
  std::vector<SpeakerAssignment> speakers;  // with open_items only
  std::vector<std::string> speaker_order;   // system labels in order of first speech, when needed
};

struct MeetingListPage {
  std::vector<MeetingListEntry> entries;
  std::optional<MeetingListCursor> next_cursor;
};

// The entry of one meeting, or none when the query leaves it out.
[[nodiscard]] StoreResult<std::optional<MeetingListEntry>> list_meetings_filter_entry(MeetingStore& store, const MeetingListQuery& query,
                                                                                      MeetingRecord meeting);
[[nodiscard]] StoreResult<MeetingListPage> list_meetings_filtered(MeetingStore& store, const MeetingListQuery& query);

struct ProjectSummary {
  std::string name;  // as the first meeting in listing order writes it
  std::uint64_t meetings = 0;
  std::uint64_t open_items = 0;
  friend bool operator==(const ProjectSummary&, const ProjectSummary&) = default;
};

// Sorted by the lowercase names.
[[nodiscard]] StoreResult<std::vector<ProjectSummary>> meeting_project_list(MeetingStore& store);

struct ProjectCount {
  std::string name;  // as in ProjectSummary
  std::uint64_t meetings = 0;
  friend bool operator==(const ProjectCount&, const ProjectCount&) = default;
};

struct MeetingListWithProjects {
  MeetingListPage page;
  std::vector<ProjectCount> projects;  // sorted as meeting_project_list's
};

// The page and the projects' meeting counts, read from one listing of the rows. The counts leave
// out the open items: those take a read of every filed meeting's items.
[[nodiscard]] StoreResult<MeetingListWithProjects> list_meetings_with_projects(MeetingStore& store, const MeetingListQuery& query);

}  // namespace velto_core::meeting::store
