/*
 * Names the speakers of a meeting and ties them to saved people, working across the meeting store,
 * which holds the speaker rows, and the speaker store, which holds people and voiceprints. The
 * blocking calls open the stores, find the row and, where a voice may be saved, ask whether the
 * meeting is recording; the naming and confirming functions then work on what they are handed.
 * Where both stores change, the speaker store is written first and the meeting row last, so a
 * refused voice leaves the row as it was. A success can carry a notice that the voice is still
 * being learned.
 */
#include "velto_app_lib/meeting/library/speaker_naming.hpp"

#include <algorithm>

#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"
#include "velto_core/telemetry/signals.hpp"

namespace velto_app_lib::meeting::library {

namespace {

// With less clean speech than this a voice is refused even while its meeting is recording.
constexpr std::uint64_t kNeverSavedBelowMs = 4000;
// From here on a voice can be saved at any time and no longer counts as still learning. Between
// the two limits it can be saved only while the meeting is recording.
constexpr std::uint64_t kStrongVoiceMs = 15000;
constexpr const char* kSpeakerGone = "That speaker is no longer part of this meeting.";

// The voiceprint number is looked up among this person's voiceprints, so the two have to travel
// together.
struct RememberedVoice {
  std::string person;
  std::uint32_t voiceprint = 0;
  bool still_learning = false;
};

std::uint64_t wall_clock_ms(shell::App& app) { return velto_base::clock::unix_ms(app.clock()); }

// Gives the link only when the row is persistent. A link on any other row is just a suggestion,
// which is why confirm_speaker_suggestion reads row.link directly instead of calling this.
std::optional<mstore::PersonLink> person_link_of(const mstore::SpeakerAssignment& row) {
  if (row.retention != mstore::SpeakerRetention::Persistent) return std::nullopt;
  return row.link;
}

// The first write is given only the name; the second carries the row itself, with its link and
// retention. The name is set on the copy beforehand, or the second write would bring the old one
// back.
std::expected<void, std::string> write_named_speaker_row(mstore::MeetingStore& meetings, mstore::SpeakerAssignment row,
                                                         std::string_view name) {
  row.display_name = std::string(name);
  if (auto r = meetings.update_speaker_rows(row.meeting_id, row.local_id, row.display_name); !r) {
    return std::unexpected(meeting_store_error_text(r.error()));
  }
  if (auto r = meetings.put_speaker_row({row}); !r) return std::unexpected(meeting_store_error_text(r.error()));
  return {};
}

// Retention and link are set together because person_link_of ignores a link on a row that is not
// persistent.
std::expected<void, std::string> link_speaker_row_to_person(mstore::MeetingStore& meetings, mstore::SpeakerAssignment row,
                                                            std::string person, std::string_view name) {
  row.retention = mstore::SpeakerRetention::Persistent;
  row.link = mstore::PersonLink{std::move(person), std::string(name), mstore::LinkBand::Identified};
  return write_named_speaker_row(meetings, std::move(row), name);
}

// Whether the person's voiceprint of that number is still learning; false when not listed.
std::expected<bool, std::string> voiceprint_still_learning(const sstore::SpeakerStore& speakers, std::string_view person,
                                                           std::uint32_t voiceprint) {
  auto prints = speakers.speaker_store_txn_voice_detail(person);
  if (!prints) return std::unexpected(saved_voices_error_message(prints.error()));
  for (const auto& p : *prints) {
    if (p.id == voiceprint) return p.clean_ms < kStrongVoiceMs;
  }
  return false;
}

// Adds the row's voice to `person`, or to the saved person of that name (made when missing).
std::expected<RememberedVoice, std::string> remember_speaker_voice(const sstore::SpeakerStore& speakers, const mstore::SpeakerAssignment& row,
                                                                   std::optional<std::string> person, std::string_view name,
                                                                   bool recording_now, std::uint64_t now_ms) {
  if (!row.voiceprint) return std::unexpected(std::string("Velto needs more of this voice before it can save it."));
  const auto& voice = *row.voiceprint;
  // A voice of 3,999 ms is refused either way, one of 9,000 ms is accepted only during the
  // recording, and one of 15,000 ms is accepted either way.
  if (voice.clean_ms < kNeverSavedBelowMs || (voice.clean_ms < kStrongVoiceMs && !recording_now)) {
    return std::unexpected(std::string("Velto needs 15 seconds of this voice to remember it."));
  }
  if (!person) {
    auto people = speakers.speaker_store_txn_list();
    if (!people) return std::unexpected(saved_voices_error_message(people.error()));
    for (const auto& p : *people) {
      // Names are compared exactly, and the first person listed wins if several share one. A
      // caller that already knows the person skips this search.
      if (p.name == name) {
        person = p.id;
        break;
      }
    }
  }
  if (!person) {
    // The length checks come before this, so a voice that is too short does not leave behind a new
    // person with nothing saved.
    auto made = speakers.speaker_store_txn_create_person(name, now_ms);
    if (!made) return std::unexpected(saved_voices_error_message(made.error()));
    person = std::move(*made);
  }
  sstore::RememberVoiceRequest request{*person, voice.embedding, voice.space, row.meeting_id, voice.clean_ms, now_ms};
  auto added = speakers.speaker_store_txn_remember_voice(request, velto_core::speaker::SpeakerTuning{});
  if (!added) return std::unexpected(saved_voices_error_message(added.error()));
  // Asks about the voiceprint number the store answered with, so the flag follows the clean speech
  // stored there and not this row's own figure.
  auto learning = voiceprint_still_learning(speakers, *person, added->voiceprint);
  if (!learning) return std::unexpected(std::move(learning.error()));
  return RememberedVoice{std::move(*person), added->voiceprint, *learning};
}

// An empty notice is still a success; there is just nothing to tell the user.
SpeakerNotice notice_for(bool still_learning) {
  if (still_learning) return std::string(kStillLearningNotice);
  return std::nullopt;
}

// A failed read and a missing row arrive differently, as an error and as an empty optional. Both
// leave here as errors, so callers can use the row without a further check.
std::expected<mstore::SpeakerAssignment, std::string> require_speaker_row(mstore::MeetingStore& meetings, std::string_view meeting_id,
                                                                          std::uint64_t local_id) {
  auto row = find_meeting_speaker_row(meetings, meeting_id, local_id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(std::string(kSpeakerGone));
  return std::move(**row);
}

// Both stores and the speaker row a command edits.
struct SpeakerEdit {
  meeting::MeetingStoreHandle meetings;
  meeting::SpeakerStoreHandle speakers;
  mstore::SpeakerAssignment row;
};

// Needs both stores, so a speaker store that does not open ends the edit before the row is read.
// Rejecting a suggestion does not go through here, as it needs the meeting store alone.
std::expected<SpeakerEdit, std::string> open_speaker_edit(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                          std::uint64_t local_id) {
  auto meetings = open_meeting_store(state, app);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  auto speakers = open_speaker_store(state, app);
  if (!speakers) return std::unexpected(std::move(speakers.error()));
  auto row = require_speaker_row(**meetings, meeting_id, local_id);
  if (!row) return std::unexpected(std::move(row.error()));
  return SpeakerEdit{std::move(*meetings), std::move(*speakers), std::move(*row)};
}

}  // namespace

// The listed kinds get a sentence of their own, and the rest fall back to the store's text behind
// a general opening. The saved voice calls use this mapping too, so a change in wording shows up
// there as well.
std::string saved_voices_error_message(const sstore::SpeakerStoreError& error) {
  using Kind = sstore::SpeakerStoreError::Kind;
  switch (error.kind) {
    case Kind::NoSuchPerson: return "That saved voice is no longer here.";
    case Kind::NoSuchVoiceprint: return "That voice is no longer saved here.";
    case Kind::NameRequired: return "Give this voice a name first.";
    case Kind::SelfMerge: return "A saved voice cannot be merged into itself.";
    case Kind::AlreadyMerged: return "That saved voice is already merged into the other one.";
    default: return "Could not read your saved voices: " + sstore::speaker_store_error_text(error);
  }
}

// The answer holds only for the moment of asking. Callers ask once and pass the result on, so that
// one edit works with one answer throughout.
bool meeting_is_recording_now(MeetingState& state, std::string_view meeting_id) { return live_meeting_id(state) == meeting_id; }

// Without remember only the meeting's rows change. With it, a speaker already tied to a saved
// person has that person renamed if the name is free; otherwise the voice is saved under the name
// and the row is linked to whoever holds it.
std::expected<SpeakerNotice, std::string> name_speaker_row(mstore::MeetingStore& meetings, const sstore::SpeakerStore& speakers,
                                                           mstore::SpeakerAssignment row, std::string_view name, bool remember,
                                                           bool recording_now, std::uint64_t now_ms) {
  // A row without a system speaker index is the user's own voice, whose name is a setting and not
  // part of a meeting.
  if (!mstore::system_speaker_index(row.speaker)) return std::unexpected(std::string("Me is you: set your name in Meetings settings."));
  if (!remember) {
    const auto link = person_link_of(row);
    // A row tied to Ann and now called Bob loses its link and falls back to per-session retention.
    // Called Ann again, it keeps the link and only the name is written. A suggestion gives no link
    // here, so it takes the plain path as well and is not cleared.
    if (link && link->name != name) {
      // The saved person is somebody else now.
      row.link.reset();
      row.retention = mstore::SpeakerRetention::PerSession;
      if (auto w = write_named_speaker_row(meetings, std::move(row), name); !w) return std::unexpected(std::move(w.error()));
    } else if (auto r = meetings.update_speaker_rows(row.meeting_id, row.local_id, std::string(name)); !r) {
      return std::unexpected(meeting_store_error_text(r.error()));
    }
    return std::nullopt;
  }
  if (const auto link = person_link_of(row)) {
    // A remembered speaker given a name nobody saved carries is the same person renamed, not a
    // second person holding the same voice. A name another saved person carries says the
    // speaker is that person, and the voice goes to them below.
    auto people = speakers.speaker_store_txn_list();
    if (!people) return std::unexpected(saved_voices_error_message(people.error()));
    // The linked person is left out of the search, so saving Ann as Ann again is not taken for a
    // clash.
    const bool taken = std::any_of(people->begin(), people->end(), [&](const sstore::Person& p) { return p.name == name && p.id != link->person; });
    // A link can name a person who is no longer listed. There is then nobody to rename, and the
    // voice is saved afresh below.
    const bool saved = std::any_of(people->begin(), people->end(), [&](const sstore::Person& p) { return p.id == link->person; });
    // No length check applies on this path, because no voice is added and only the name changes.
    if (!taken && saved) {
      if (auto r = speakers.speaker_store_txn_rename(link->person, name, now_ms); !r) return std::unexpected(saved_voices_error_message(r.error()));
      const std::string person = link->person;
      if (auto l = link_speaker_row_to_person(meetings, std::move(row), person, name); !l) return std::unexpected(std::move(l.error()));
      return std::nullopt;
    }
  }
  // No person is passed, even if the row has a link, so that the name alone decides who receives
  // the voice.
  auto voice = remember_speaker_voice(speakers, row, std::nullopt, name, recording_now, now_ms);
  if (!voice) return std::unexpected(std::move(voice.error()));
  // The confirmation comes before the row is linked, so the row is marked as identified only once
  // the speaker store has accepted the voice.
  if (auto c = speakers.speaker_store_txn_confirm_voiceprint(voice->person, voice->voiceprint, row.meeting_id, now_ms); !c) {
    return std::unexpected(saved_voices_error_message(c.error()));
  }
  if (auto l = link_speaker_row_to_person(meetings, std::move(row), voice->person, name); !l) return std::unexpected(std::move(l.error()));
  return notice_for(voice->still_learning);
}

// Makes a suggested link firm. It can succeed without saving a voice: a voiceprint already taken
// from this meeting is reused, and a voice too short to save after the meeting is left out while
// the link is still written.
std::expected<SpeakerNotice, std::string> confirm_speaker_suggestion(mstore::MeetingStore& meetings, const sstore::SpeakerStore& speakers,
                                                                     mstore::SpeakerAssignment row, bool recording_now, std::uint64_t now_ms) {
  if (!row.link) return std::unexpected(std::string("Velto has not matched this speaker to anybody saved yet."));
  // Copied because row is moved away in the last step, where the person and the name are still
  // needed.
  const mstore::PersonLink link = *row.link;
  auto prints = speakers.speaker_store_txn_voice_detail(link.person);
  if (!prints) return std::unexpected(saved_voices_error_message(prints.error()));
  std::optional<std::uint32_t> voiceprint;
  bool still_learning = false;
  for (const auto& p : *prints) {
    // A voiceprint from this same meeting means the voice was saved before, so it is confirmed and
    // not added a second time.
    if (p.source_meeting == row.meeting_id) {
      voiceprint = p.id;
      still_learning = p.clean_ms < kStrongVoiceMs;
      break;
    }
  }
  const bool strong = row.voiceprint && row.voiceprint->clean_ms >= kStrongVoiceMs;
  // With 9,000 ms and no recording this is false, and only the link is written. A row without any
  // voiceprint goes in on purpose: the call below refuses it, and the user is told that more of
  // the voice is needed.
  if (!voiceprint && (strong || recording_now || !row.voiceprint)) {
    // The voice goes to the person the suggestion links, never to another person who happens
    // to carry the same name: the confirmation below is recorded on the linked person.
    auto voice = remember_speaker_voice(speakers, row, link.person, link.name, recording_now, now_ms);
    if (!voice) return std::unexpected(std::move(voice.error()));
    voiceprint = voice->voiceprint;
    still_learning = voice->still_learning;
  }
  if (voiceprint) {
    if (auto c = speakers.speaker_store_txn_confirm_voiceprint(link.person, *voiceprint, row.meeting_id, now_ms); !c) {
      return std::unexpected(saved_voices_error_message(c.error()));
    }
  }
  if (auto l = link_speaker_row_to_person(meetings, std::move(row), link.person, link.name); !l) return std::unexpected(std::move(l.error()));
  return notice_for(still_learning);
}

std::expected<std::vector<records::SpeakerView>, std::string> meeting_speakers_blocking(MeetingState& state, shell::App& app,
                                                                                      std::string_view meeting_id) {
  auto meetings = open_meeting_store(state, app);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  auto rows = (*meetings)->list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  auto utterances = (*meetings)->read_transcript(meeting_id);
  if (!utterances) return std::unexpected(meeting_store_error_text(utterances.error()));
  // Without the saved voices the speakers still come, with no voiceprint counts.
  auto speakers = open_speaker_store(state, app);
  const auto labels = mstore::system_speaker_labels_in_order(utterances->rows());
  // The handle in speakers lives until the call returns, so the raw pointer stays valid for it;
  // null stands for a store that did not open.
  return meeting_speaker_views(*rows, utterances->rows(), labels, speakers ? speakers->get() : nullptr, meeting_user_name(app));
}

std::expected<SpeakerNotice, std::string> name_meeting_speaker_blocking(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                                        std::uint64_t local_id, std::string_view name, bool remember) {
  const auto trimmed = velto_base::text::trim(name);
  // A name of nothing but spaces is refused before any store is opened.
  if (trimmed.empty()) return std::unexpected(std::string("Give this speaker a name first."));
  auto edit = open_speaker_edit(state, app, meeting_id, local_id);
  if (!edit) return std::unexpected(std::move(edit.error()));
  // Whether the meeting is recording matters only for saving a voice, so it is not asked without
  // remember.
  const bool recording_now = remember && meeting_is_recording_now(state, meeting_id);
  auto named = name_speaker_row(*edit->meetings, *edit->speakers, std::move(edit->row), trimmed, remember, recording_now, wall_clock_ms(app));
  // Counted only after a success, and also when the edit renamed a person who was already saved.
  if (named && remember) record_feature_use(app, velto_core::telemetry::FeatureUse::VoiceSaved);
  return named;
}

std::expected<SpeakerNotice, std::string> confirm_meeting_speaker_blocking(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                                           std::uint64_t local_id) {
  auto edit = open_speaker_edit(state, app, meeting_id, local_id);
  if (!edit) return std::unexpected(std::move(edit.error()));
  return confirm_speaker_suggestion(*edit->meetings, *edit->speakers, std::move(edit->row), meeting_is_recording_now(state, meeting_id),
                                    wall_clock_ms(app));
}

// Removes the link and leaves the speaker's name, voiceprint and retention as they were read. The
// speaker store is not opened, so the refusal leaves no trace among the saved voices.
std::expected<void, std::string> reject_meeting_speaker_suggestion_blocking(MeetingState& state, shell::App& app,
                                                                            std::string_view meeting_id, std::uint64_t local_id) {
  auto meetings = open_meeting_store(state, app);
  if (!meetings) return std::unexpected(std::move(meetings.error()));
  auto row = require_speaker_row(**meetings, meeting_id, local_id);
  if (!row) return std::unexpected(std::move(row.error()));
  row->link.reset();
  if (auto w = (*meetings)->put_speaker_row({*row}); !w) return std::unexpected(meeting_store_error_text(w.error()));
  return {};
}

}  // namespace velto_app_lib::meeting::library
