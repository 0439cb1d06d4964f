/*
 * Declares the plain value records behind the meeting screens and names each one to the JSON codec
 * macro at the end. The records hold data and defaults only; the one piece of logic is the pair of
 * `of` functions, which wrap an utterance or a gap in an event and set the matching kind. A value
 * that may be absent is a std::optional, so absence stays distinct from 0 or an empty string.
 */
#pragma once
// The meeting screens' records as the interface receives them: members in a fixed order, every
// member written (null when it has no value), values of closed sets by name.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/records/choices.hpp"

namespace velto_app_lib::records {

struct MeetingListItem {
  std::string id;
  std::uint64_t started_at_unix_ms = 0;
  // Absence is its own state here: a 0 would read as a real time, so test the optional before
  // doing arithmetic with started_at_unix_ms.
  std::optional<std::uint64_t> ended_at_unix_ms;
  std::uint64_t duration_ms = 0;
  MeetingListState state = MeetingListState::Complete;
  std::optional<std::string> interruption;
  NotesState notes = NotesState::NotRun;
  std::vector<TrackKind> tracks;
  std::uint64_t utterance_count = 0;
  std::uint64_t speaker_count = 0;
  // title and notes_title are filled independently, and nothing in the record ranks one above the
  // other.
  std::optional<std::string> title;
  std::optional<std::string> notes_title;
  std::uint32_t open_action_items = 0;
  std::optional<std::string> project;
  std::vector<std::string> tags;
  bool words_givable = false;
};

struct UtteranceView {
  std::string id;
  TrackKind track = TrackKind::Microphone;
  std::uint64_t at_ms = 0;
  std::uint64_t duration_ms = 0;
  std::string label;
  bool provisional = false;
  bool partial = false;
  std::optional<std::string> display_name;
  std::optional<std::string> link_name;
  std::uint32_t revision = 0;
  std::string text;
};

struct GapView {
  TrackKind track = TrackKind::Microphone;
  GapKind kind = GapKind::CaptureLoss;
  std::uint64_t at_ms = 0;
  std::uint64_t length_ms = 0;
  GapRepair repair = GapRepair::Pending;
};

struct MeetingContextView {
  std::string text;
  bool changed = false;
  std::uint64_t word_limit = 0;
  std::uint64_t char_limit = 0;
};

struct SpeakerView {
  std::uint64_t local_id = 0;
  std::string label;
  SpeakerBand band = SpeakerBand::Unknown;
  std::optional<std::string> display_name;
  std::optional<std::string> link_name;
  std::optional<std::string> link_person_id;
  std::uint32_t turns = 0;
  bool remembered = false;
  std::uint32_t voiceprints = 0;
};

struct SavedVoiceView {
  std::string person_id;
  std::string name;
  std::uint32_t voiceprints = 0;
  std::uint64_t last_seen_unix_ms = 0;
};

struct ActionItemView {
  std::string id;
  std::string text;
  // The three said_by members are separate optionals and the struct does not tie them together, so
  // test each one before use.
  std::optional<std::string> said_by;
  std::optional<std::string> said_by_utterance_id;
  std::optional<std::uint64_t> said_by_at_ms;
  std::optional<std::string> assignee;
  std::optional<std::string> due;
  std::optional<std::string> flagged;
  ActionItemState state = ActionItemState::Candidate;
};

struct InviteChoice {
  std::optional<std::string> choice_id;
  std::optional<std::string> title;
  std::vector<std::string> names;
};

enum class TranscriptEventKind : std::uint8_t { Utterance, Gap };

// "meeting-transcript": {"kind":"utterance","row":...} or {"kind":"gap","gap":...}.
struct MeetingTranscriptEvent {
  // Says which optional to look at. A default-constructed event says Utterance while row is still
  // empty, so build events through `of`, which keeps kind and payload in step.
  TranscriptEventKind kind = TranscriptEventKind::Utterance;
  std::optional<UtteranceView> row;
  std::optional<GapView> gap;

  // The argument's type picks the overload. The braces fill kind, row and gap by position, so
  // reordering those members means changing both functions: an utterance gives {Utterance, row,
  // empty}, a gap {Gap, empty, gap}.
  static MeetingTranscriptEvent of(UtteranceView row) { return {TranscriptEventKind::Utterance, std::move(row), std::nullopt}; }
  static MeetingTranscriptEvent of(GapView gap) { return {TranscriptEventKind::Gap, std::nullopt, std::move(gap)}; }
};

}  // namespace velto_app_lib::records

// These lines stand outside the namespace, hence the full names. MeetingTranscriptEvent comes
// last, after the two views it contains.
VELTO_JSON_CODEC(velto_app_lib::records::MeetingListItem);
VELTO_JSON_CODEC(velto_app_lib::records::UtteranceView);
VELTO_JSON_CODEC(velto_app_lib::records::GapView);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingContextView);
VELTO_JSON_CODEC(velto_app_lib::records::SpeakerView);
VELTO_JSON_CODEC(velto_app_lib::records::SavedVoiceView);
VELTO_JSON_CODEC(velto_app_lib::records::ActionItemView);
VELTO_JSON_CODEC(velto_app_lib::records::InviteChoice);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingTranscriptEvent);
