/*
 * Defines the JSON shape of the meeting page's records, one constexpr table per record, pairing
 * each key with a pointer to the member that holds its value. The macros at the end bind each
 * table to its type's codec. MeetingDetail is mostly a container: its rows, gaps, speakers and
 * action items are records with tables of their own, so their shape is changed there.
 */
#include "velto_app_lib/records/meeting_detail.hpp"

namespace velto_app_lib::records {

namespace {

// startMs and endMs are both 64-bit counts, so the compiler would accept the two member pointers
// swapped; check the pairing by eye when editing.
constexpr auto kSpeakerSpan = json::Fields{
    json::req("speaker", &SpeakerSpan::speaker),
    json::req("startMs", &SpeakerSpan::start_ms),
    json::req("endMs", &SpeakerSpan::end_ms),
};

constexpr auto kMeetingNotesView = json::Fields{
    json::req("title", &MeetingNotesView::title),
    json::req("tldr", &MeetingNotesView::tldr),
    json::req("details", &MeetingNotesView::details),
    json::req("outdated", &MeetingNotesView::outdated),
    json::req("writtenAtMs", &MeetingNotesView::written_at_ms),
};

// The key "notes" holds the written notes here, while the "notes" inside "row" holds a NotesState.
constexpr auto kMeetingDetail = json::Fields{
    json::req("row", &MeetingDetail::row),
    json::req("utterances", &MeetingDetail::utterances),
    json::req("speakerSpans", &MeetingDetail::speaker_spans),
    json::req("gaps", &MeetingDetail::gaps),
    json::req("notes", &MeetingDetail::notes),
    json::req("actionItems", &MeetingDetail::action_items),
    json::req("summaryLine", &MeetingDetail::summary_line),
    json::req("speakers", &MeetingDetail::speakers),
    json::req("context", &MeetingDetail::context),
    json::req("inviteNames", &MeetingDetail::invite_names),
    json::req("itemsEdited", &MeetingDetail::items_edited),
    json::req("tagLimit", &MeetingDetail::tag_limit),
    json::req("notesFailure", &MeetingDetail::notes_failure),
    json::req("missingLines", &MeetingDetail::missing_lines),
};

// UnreadableMeetingKind has a Choice table and so names ChoiceCodec explicitly: value 1 is spelled
// "recordingWithoutRow".
constexpr auto kUnreadableMeeting = json::Fields{
    json::req("id", &UnreadableMeeting::id),
    json::req("startedAtUnixMs", &UnreadableMeeting::started_at_unix_ms),
    json::req<ChoiceCodec<UnreadableMeetingKind>>("kind", &UnreadableMeeting::kind),
};

constexpr auto kProjectEntry = json::Fields{
    json::req("name", &ProjectEntry::name),
    json::req("meetings", &ProjectEntry::meetings),
    json::req("openItems", &ProjectEntry::open_items),
};

// The state is exchanged by name, not number: VoiceprintState value 2 stands as "trusted".
constexpr auto kVoiceprintView = json::Fields{
    json::req("id", &VoiceprintView::id),
    json::req<ChoiceCodec<velto_core::speaker::store::VoiceprintState>>("state", &VoiceprintView::state),
    json::req("sourceMeeting", &VoiceprintView::source_meeting),
    json::req("sourceMeetingAtUnixMs", &VoiceprintView::source_meeting_at_unix_ms),
    json::req("cleanS", &VoiceprintView::clean_s),
    json::req("createdAtUnixMs", &VoiceprintView::created_at_unix_ms),
};

// "voiceprints" is the list of single prints; "person" is a SavedVoiceView, which has a
// "voiceprints" key of its own.
constexpr auto kSavedVoiceDetail = json::Fields{
    json::req("person", &SavedVoiceDetail::person),
    json::req("voiceprints", &SavedVoiceDetail::voiceprints),
};

}  // namespace

}  // namespace velto_app_lib::records

// These lines stand outside the namespace, yet reach the tables by qualified name because the
// unnamed namespace hides them only from other translation units.
VELTO_JSON_RECORD(velto_app_lib::records::SpeakerSpan, "struct SpeakerSpan", velto_app_lib::records::kSpeakerSpan)
VELTO_JSON_RECORD(velto_app_lib::records::MeetingNotesView, "struct MeetingNotesView", velto_app_lib::records::kMeetingNotesView)
VELTO_JSON_RECORD(velto_app_lib::records::MeetingDetail, "struct MeetingDetail", velto_app_lib::records::kMeetingDetail)
VELTO_JSON_RECORD(velto_app_lib::records::ProjectEntry, "struct ProjectEntry", velto_app_lib::records::kProjectEntry)
VELTO_JSON_RECORD(velto_app_lib::records::UnreadableMeeting, "struct UnreadableMeeting", velto_app_lib::records::kUnreadableMeeting)
VELTO_JSON_RECORD(velto_app_lib::records::VoiceprintView, "struct VoiceprintView", velto_app_lib::records::kVoiceprintView)
VELTO_JSON_RECORD(velto_app_lib::records::SavedVoiceDetail, "struct SavedVoiceDetail", velto_app_lib::records::kSavedVoiceDetail)
