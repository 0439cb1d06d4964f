#pragma once
// The meeting page's records: one meeting with everything its page shows, and the project rows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/records/meeting_views.hpp"
#include "velto_core/speaker/store/records.hpp"

namespace velto_app_lib::records {

struct SpeakerSpan {
  std::string speaker;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
};

struct MeetingNotesView {
  std::string title;
  std::string tldr;
  std::string details;
  bool outdated = false;
  std::uint64_t written_at_ms = 0;
};

struct MeetingDetail {
  MeetingListItem row;
  std::vector<UtteranceView> utterances;
  std::vector<SpeakerSpan> speaker_spans;
  std::vector<GapView> gaps;
  std::optional<MeetingNotesView> notes;
  std::vector<ActionItemView> action_items;
  std::optional<std::string> summary_line;
  std::vector<SpeakerView> speakers;
  MeetingContextView context;
  std::vector<std::string> invite_names;
  bool items_edited = false;
  std::uint64_t tag_limit = 0;
  // Why the last notes pass failed, as a sentence that follows "The last attempt failed: ";
  // none unless the notes state is failed.
  std::optional<std::string> notes_failure;
  // Lines of the transcript the store could not read: left out of `utterances`.
  std::uint32_t missing_lines = 0;
};

// A meeting the library cannot show: a stored row it cannot read, or a folder with a recording
// that no row names (the store lost its rows). Listed apart so the user can see and delete it.
enum class UnreadableMeetingKind : std::uint8_t { UnreadableRow, RecordingWithoutRow };
template <>
struct Choice<UnreadableMeetingKind> {
  static constexpr ChoiceName names[] = {{"unreadableRow", 0}, {"recordingWithoutRow", 1}};
};

struct UnreadableMeeting {
  std::string id;
  // When it started, read from its id; none for an id that says nothing.
  std::optional<std::uint64_t> started_at_unix_ms;
  UnreadableMeetingKind kind = UnreadableMeetingKind::UnreadableRow;
};

struct ProjectEntry {
  std::string name;
  std::uint32_t meetings = 0;
  std::uint32_t open_items = 0;
};

template <>
struct Choice<velto_core::speaker::store::VoiceprintState> {
  static constexpr ChoiceName names[] = {{"candidate", 0}, {"confirmed", 1}, {"trusted", 2}, {"revoked", 3}};
};

struct VoiceprintView {
  std::uint32_t id = 0;
  velto_core::speaker::store::VoiceprintState state = velto_core::speaker::store::VoiceprintState::Candidate;
  std::string source_meeting;
  std::optional<std::uint64_t> source_meeting_at_unix_ms;
  std::uint32_t clean_s = 0;
  std::uint64_t created_at_unix_ms = 0;
};

struct SavedVoiceDetail {
  SavedVoiceView person;
  std::vector<VoiceprintView> voiceprints;
};

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::SpeakerSpan);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingNotesView);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingDetail);
VELTO_JSON_CODEC(velto_app_lib::records::ProjectEntry);
VELTO_JSON_CODEC(velto_app_lib::records::UnreadableMeeting);
VELTO_JSON_CODEC(velto_app_lib::records::VoiceprintView);
VELTO_JSON_CODEC(velto_app_lib::records::SavedVoiceDetail);
