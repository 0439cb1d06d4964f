/*
 * Defines the JSON shape of the views that meeting lists, transcripts, speakers and action items
 * are shown from. Each constexpr table pairs camelCase keys with member pointers, and the macros
 * at the end bind the tables to their types. Enum members take one of two routes: most name a
 * ChoiceCodec in their table row, while TranscriptEventKind has its own Codec specialisation and
 * needs no mention. Several of these records are nested in the meeting page's larger ones, so a
 * key changed here changes there too.
 */
#include "velto_app_lib/records/meeting_views.hpp"

// Has to stay ahead of kMeetingTranscriptEvent, whose "kind" row names no codec and so relies on
// the one for the member's type.
template <>
struct velto_base::json::Codec<velto_app_lib::records::TranscriptEventKind>
    : velto_base::json::EnumCodec<velto_app_lib::records::TranscriptEventKind> {
  using E = velto_app_lib::records::TranscriptEventKind;
  // interface_type() removes "enum " from this text and would name the type "TranscriptEventKind".
  static constexpr std::string_view expecting = "enum TranscriptEventKind";
  static constexpr velto_base::json::Name<E> names[] = {{"utterance", E::Utterance}, {"gap", E::Gap}};
};

namespace velto_app_lib::records {

namespace {

// Also the "row" of MeetingDetail, so a field added here reaches the list and the meeting page
// together. "tracks" holds several TrackKind values and takes ChoiceListCodec, where the single
// "track" of an utterance or a gap takes ChoiceCodec. "title" and "notesTitle" are separate
// members, and neither stands in for the other at this level.
constexpr auto kMeetingListItem = json::Fields{
    json::req("id", &MeetingListItem::id),
    json::req("startedAtUnixMs", &MeetingListItem::started_at_unix_ms),
    json::req("endedAtUnixMs", &MeetingListItem::ended_at_unix_ms),
    json::req("durationMs", &MeetingListItem::duration_ms),
    json::req<ChoiceCodec<MeetingListState>>("state", &MeetingListItem::state),
    json::req("interruption", &MeetingListItem::interruption),
    json::req<ChoiceCodec<NotesState>>("notes", &MeetingListItem::notes),
    json::req<ChoiceListCodec<TrackKind>>("tracks", &MeetingListItem::tracks),
    json::req("utteranceCount", &MeetingListItem::utterance_count),
    json::req("speakerCount", &MeetingListItem::speaker_count),
    json::req("title", &MeetingListItem::title),
    json::req("notesTitle", &MeetingListItem::notes_title),
    json::req("openActionItems", &MeetingListItem::open_action_items),
    json::req("project", &MeetingListItem::project),
    json::req("tags", &MeetingListItem::tags),
    json::req("wordsGivable", &MeetingListItem::words_givable),
};

// label, displayName and linkName appear under the same keys in kSpeakerView; the tables are
// independent, so a respelled key has to be changed in both.
constexpr auto kUtteranceView = json::Fields{
    json::req("id", &UtteranceView::id),
    json::req<ChoiceCodec<TrackKind>>("track", &UtteranceView::track),
    json::req("atMs", &UtteranceView::at_ms),
    json::req("durationMs", &UtteranceView::duration_ms),
    json::req("label", &UtteranceView::label),
    json::req("provisional", &UtteranceView::provisional),
    json::req("partial", &UtteranceView::partial),
    json::req("displayName", &UtteranceView::display_name),
    json::req("linkName", &UtteranceView::link_name),
    json::req("revision", &UtteranceView::revision),
    json::req("text", &UtteranceView::text),
};

// Shares "track" and "atMs" with an utterance but gives its extent as "lengthMs", not
// "durationMs", so code that handles both kinds of row cannot read one key for the two.
constexpr auto kGapView = json::Fields{
    json::req<ChoiceCodec<TrackKind>>("track", &GapView::track),
    json::req<ChoiceCodec<GapKind>>("kind", &GapView::kind),
    json::req("atMs", &GapView::at_ms),
    json::req("lengthMs", &GapView::length_ms),
    json::req<ChoiceCodec<GapRepair>>("repair", &GapView::repair),
};

// The limits travel beside the text as plain values; nothing in this table measures the text
// against them.
constexpr auto kMeetingContextView = json::Fields{
    json::req("text", &MeetingContextView::text),
    json::req("changed", &MeetingContextView::changed),
    json::req("wordLimit", &MeetingContextView::word_limit),
    json::req("charLimit", &MeetingContextView::char_limit),
};

// "linkPersonId" is carried here and not on the utterance, which has only the "linkName".
constexpr auto kSpeakerView = json::Fields{
    json::req("localId", &SpeakerView::local_id),
    json::req("label", &SpeakerView::label),
    json::req<ChoiceCodec<SpeakerBand>>("band", &SpeakerView::band),
    json::req("displayName", &SpeakerView::display_name),
    json::req("linkName", &SpeakerView::link_name),
    json::req("linkPersonId", &SpeakerView::link_person_id),
    json::req("turns", &SpeakerView::turns),
    json::req("remembered", &SpeakerView::remembered),
    json::req("voiceprints", &SpeakerView::voiceprints),
};

// Used as the "person" of SavedVoiceDetail, so its keys also appear one level down in that record.
constexpr auto kSavedVoiceView = json::Fields{
    json::req("personId", &SavedVoiceView::person_id),
    json::req("name", &SavedVoiceView::name),
    json::req("voiceprints", &SavedVoiceView::voiceprints),
    json::req("lastSeenUnixMs", &SavedVoiceView::last_seen_unix_ms),
};

// The three saidBy keys lie flat in the item instead of forming a nested object, so each is read
// and written on its own.
constexpr auto kActionItemView = json::Fields{
    json::req("id", &ActionItemView::id),
    json::req("text", &ActionItemView::text),
    json::req("saidBy", &ActionItemView::said_by),
    json::req("saidByUtteranceId", &ActionItemView::said_by_utterance_id),
    json::req("saidByAtMs", &ActionItemView::said_by_at_ms),
    json::req("assignee", &ActionItemView::assignee),
    json::req("due", &ActionItemView::due),
    json::req("flagged", &ActionItemView::flagged),
    json::req<ChoiceCodec<ActionItemState>>("state", &ActionItemView::state),
};

// Each choice carries its own "choiceId" beside the title, so two invites with equal titles can
// still be told apart by it.
constexpr auto kInviteChoice = json::Fields{
    json::req("choiceId", &InviteChoice::choice_id),
    json::req("title", &InviteChoice::title),
    json::req("names", &InviteChoice::names),
};

// "row" and "gap" are the only fields in this file listed with opt_omit; "kind" is listed with req
// and tells the reader which sort of event it has.
constexpr auto kMeetingTranscriptEvent = json::Fields{
    json::req("kind", &MeetingTranscriptEvent::kind),
    json::opt_omit("row", &MeetingTranscriptEvent::row),
    json::opt_omit("gap", &MeetingTranscriptEvent::gap),
};

}  // namespace


}  // namespace velto_app_lib::records

// Each entry repeats the type name three times: as the type, in the "struct" text and in the table
// name. The text is an ordinary string, so the compiler does not notice when a rename misses it.
VELTO_JSON_RECORD(velto_app_lib::records::MeetingListItem, "struct MeetingListItem",
                  velto_app_lib::records::kMeetingListItem)
VELTO_JSON_RECORD(velto_app_lib::records::UtteranceView, "struct UtteranceView",
                  velto_app_lib::records::kUtteranceView)
VELTO_JSON_RECORD(velto_app_lib::records::GapView, "struct GapView",
                  velto_app_lib::records::kGapView)
VELTO_JSON_RECORD(velto_app_lib::records::MeetingContextView, "struct MeetingContextView",
                  velto_app_lib::records::kMeetingContextView)
VELTO_JSON_RECORD(velto_app_lib::records::SpeakerView, "struct SpeakerView",
                  velto_app_lib::records::kSpeakerView)
VELTO_JSON_RECORD(velto_app_lib::records::SavedVoiceView, "struct SavedVoiceView",
                  velto_app_lib::records::kSavedVoiceView)
VELTO_JSON_RECORD(velto_app_lib::records::ActionItemView, "struct ActionItemView",
                  velto_app_lib::records::kActionItemView)
VELTO_JSON_RECORD(velto_app_lib::records::InviteChoice, "struct InviteChoice",
                  velto_app_lib::records::kInviteChoice)
VELTO_JSON_RECORD(velto_app_lib::records::MeetingTranscriptEvent, "struct MeetingTranscriptEvent",
                  velto_app_lib::records::kMeetingTranscriptEvent)
