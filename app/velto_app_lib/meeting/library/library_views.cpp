/*
 * Builds what the library pages show from stored meetings: list rows, one meeting's page with its
 * speakers and action items, and sentences for failures. The functions that take the meeting store
 * read it first and turn a failed read into a sentence, so a page is never built from half its
 * reads; the builders then work on the values already read. The transcript is the input most of
 * them share. Its system speaker labels give the "Speaker n" numbers, and matched_row ties
 * utterances to speaker rows, which names and turn counts depend on. Transcript rows are passed as
 * spans that own nothing, so the transcript they came from must outlive their use.
 */
#include "velto_app_lib/meeting/library/library_views.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "velto_base/text/utf8.hpp"
#include "velto_core/calendar/invite_text.hpp"
#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_core/meeting/export/summary_line.hpp"
#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/store/folders.hpp"
#include "velto_core/speaker/store/speaker_store.hpp"

namespace velto_app_lib::meeting::library {

namespace {

namespace sstore = velto_core::speaker::store;
namespace text = velto_base::text;
using records::TrackKind;

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
// This and the two description limits below are only handed to the page in meeting_detail_view;
// nothing here cuts or rejects anything by them.
constexpr std::uint64_t kTagLimit = 10;
constexpr std::uint64_t kDescriptionWords = 150;
constexpr std::uint64_t kDescriptionChars = 1000;
// Compared for exact equality with the version stored with the notes, so only notes carrying this
// very string are flagged on the page.
constexpr std::string_view kOutdatedPromptVersion = "meeting-summary/v1";

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t saturating_u32(std::uint64_t n) { return n > kU32Max ? kU32Max : static_cast<std::uint32_t>(n); }
// The test subtracts from the maximum because adding first could already wrap. With b = 5, an a
// above kU64Max - 5 gives kU64Max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > kU64Max - b ? kU64Max : a + b; }

using records::track_kind;

// The first row an utterance belongs to: same label, or local id 0 for the user's own
// provisional speech; none for provisional system audio.
std::optional<std::size_t> matched_row(const mstore::AttributionView& who, const std::vector<mstore::SpeakerAssignment>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The kind is tested before the speaker, so a provisional utterance is never matched by its
    // label. One from another track than the microphone passes over each row and ends with no
    // match.
    if (who.kind == mstore::Attribution::Kind::Provisional) {
      if (who.track == mstore::MeetingTrack::Microphone && rows[i].local_id == 0) return i;
    } else if (rows[i].speaker == who.speaker) {
      return i;
    }
  }
  return std::nullopt;
}

records::MeetingListState list_state(const mstore::MeetingState& state) {
  switch (state.kind) {
    case mstore::MeetingState::Kind::Recording: return records::MeetingListState::Recording;
    // Sealed is shown as Processing; finished() does not count it as done either.
    case mstore::MeetingState::Kind::Sealed: return records::MeetingListState::Processing;
    case mstore::MeetingState::Kind::Complete: return records::MeetingListState::Complete;
    case mstore::MeetingState::Kind::Interrupted: return records::MeetingListState::Interrupted;
  }
  // Reached only for a value outside the four cases. The switch has no default, so a compiler can
  // warn when a kind is added and not handled.
  return records::MeetingListState::Complete;
}

std::optional<std::string> interruption_text(const mstore::MeetingState& state) {
  if (state.kind != mstore::MeetingState::Kind::Interrupted) return std::nullopt;
  using Kind = velto_core::trace::InterruptReason::Kind;
  switch (state.reason.kind) {
    case Kind::AppCrash: return "Velto closed while this meeting was recording.";
    case Kind::StorageFailed: return "Part of this meeting could not be saved.";
    // Any other reason, including one added later, gets this general sentence, so an interrupted
    // meeting always has a text.
    default: return "This meeting stopped early, and what was captured is saved.";
  }
}

// Recording and Sealed meetings are not finished. Repairable gaps then count as pending, revisions
// are not read and words_givable refuses, so a change here reaches all three.
bool finished(const mstore::MeetingRecord& row) {
  return row.state.kind == mstore::MeetingState::Kind::Complete || row.state.kind == mstore::MeetingState::Kind::Interrupted;
}

// Blank text counts as missing, which lets meeting_list_item fall back from one title to another:
// "  " gives none, " Sync " gives "Sync".
std::optional<std::string> trimmed_or_none(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  auto t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Counts by speaker rows when there are any, otherwise by the distinct names the transcript would
// show. Three spoken rows, one unlinked and two linked to the same person, count as 2.
std::uint64_t speaker_count(const std::vector<mstore::SpeakerAssignment>& rows, TranscriptRows utterances, std::string_view user_name) {
  if (!rows.empty()) {
    const auto turns = speaker_row_turns(rows, utterances);
    std::uint64_t count = 0;
    std::set<std::string> people;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& row = rows[i];
      if (velto_core::meeting::is_unknown_speaker_label(row.speaker)) continue;
      // Local id 0 is the user's row and counts even without a turn; other rows need at least one.
      // meeting_speaker_views skips rows by the same two tests, so change them together.
      if (turns[i] == 0 && row.local_id != 0) continue;
      if (!row.link) {
        ++count;
      } else if (people.insert(row.link->person).second) {
        ++count;
      }
    }
    return count;
  }
  // Without rows there are no links to merge by, so the names are worked out from the transcript
  // alone.
  const auto labels = mstore::system_speaker_labels_in_order(utterances);
  std::set<std::string> shown;
  for (const auto& u : utterances) {
    const auto& who = u.attribution;
    if (who.kind == mstore::Attribution::Kind::Provisional && who.track != mstore::MeetingTrack::Microphone) continue;
    if (who.kind != mstore::Attribution::Kind::Provisional && velto_core::meeting::is_unknown_speaker_label(who.speaker)) continue;
    // The set holds displayed text, not utterances: ten utterances that display as the same name
    // add one.
    shown.insert(velto_core::meeting::speaker_label_display(who, labels, user_name));
  }
  return shown.size();
}

// Writing refuses in every case. Pending or Interrupted notes refuse only when the meeting is
// Complete; an interrupted meeting with the same notes state is allowed, and so is a complete one
// whose notes failed.
bool words_givable(const mstore::MeetingRecord& row) {
  using N = mstore::NotesState;
  if (!finished(row) || row.notes == N::Writing) return false;
  if (row.state.kind == mstore::MeetingState::Kind::Complete && (row.notes == N::Pending || row.notes == N::Interrupted)) return false;
  return true;
}

records::GapRepair gap_repair(const mstore::MeetingRecord& row, const mstore::GapEvent& gap, const std::vector<mstore::Revision>& revisions) {
  if (!gap.repairable) return records::GapRepair::NotRecovered;
  // Must come before the revisions are looked at: meeting_detail_view leaves them empty for an
  // unfinished meeting, and an empty list would otherwise read as NotRecovered.
  if (!finished(row)) return records::GapRepair::Pending;
  // The repair pass leaves one repair revision over the gap's samples; ranges it could not
  // recover say it was only partly repaired.
  bool repaired = false;
  bool partly = false;
  for (const auto& r : revisions) {
    if (r.track != gap.track || r.kind.kind != mstore::RevisionKind::Kind::Repair) continue;
    // Ranges that only touch do not overlap. For a gap of 100 to 200, a repair of 200 to 300 is
    // skipped and one of 150 to 300 counts.
    if (r.kind.samples.end <= gap.range.start || r.kind.samples.start >= gap.range.end) continue;
    repaired = true;
    for (const auto& lost : r.kind.unrecoverable) {
      // Only a loss inside this gap matters. A repair over 0 to 1000 that lost 600 to 700 leaves a
      // gap at 100 to 200 Repaired and makes one at 650 to 800 PartlyRepaired.
      if (lost.end > gap.range.start && lost.start < gap.range.end) partly = true;
    }
  }
  // The meeting is finished here, so a gap that no repair revision overlaps is reported as not
  // recovered, not as pending.
  if (!repaired) return records::GapRepair::NotRecovered;
  return partly ? records::GapRepair::PartlyRepaired : records::GapRepair::Repaired;
}

// These names form the first part of the choice id in invite_view, so changing one changes the ids
// of that provider's invites.
std::string_view provider_name(velto_core::config::CalendarProvider p) {
  switch (p) {
    case velto_core::config::CalendarProvider::Google: return "google";
    case velto_core::config::CalendarProvider::Microsoft: return "microsoft";
    case velto_core::config::CalendarProvider::Apple: return "apple";
  }
  return "google";
}

}  // namespace

std::string meeting_store_error_text(const mstore::MeetingStoreError& error) {
  return "Could not read your meetings: " + error.text();
}

std::expected<mstore::MeetingRecord, std::string> require_meeting(mstore::MeetingStore& store, std::string_view meeting_id) {
  // The result has two layers: the outer one fails when the read fails, the inner one is empty
  // when the read worked but no such meeting exists. Each gets its own sentence.
  auto row = store.get_meeting(meeting_id);
  if (!row) return std::unexpected(meeting_store_error_text(row.error()));
  if (!*row) return std::unexpected(std::string("That meeting is no longer here."));
  return std::move(**row);
}

std::expected<std::optional<mstore::SpeakerAssignment>, std::string> find_meeting_speaker_row(mstore::MeetingStore& store,
                                                                                            std::string_view meeting_id,
                                                                                            std::uint64_t local_id) {
  auto rows = store.list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  for (auto& row : *rows) {
    if (row.local_id == local_id) return std::move(row);
  }
  // A missing row is a success holding an empty optional, unlike in require_meeting, so callers
  // must check both layers.
  return std::nullopt;
}

std::string utterance_row_id(const mstore::UtteranceIdView& id) { return fmt::format("{}:{}", id.meeting_id, id.seq); }
// Goes through the view overload so that both id types always give the same text.
std::string utterance_row_id(const mstore::UtteranceId& id) { return utterance_row_id(mstore::UtteranceIdView{id.meeting_id, id.seq}); }

records::UtteranceView utterance_view(const mstore::UtteranceRowView& u, const std::vector<mstore::SpeakerAssignment>& rows,
                                      const std::vector<std::string>& labels, std::string_view user_name) {
  records::UtteranceView v;
  v.id = utterance_row_id(u.id);
  v.track = track_kind(u.track);
  v.at_ms = u.host_ms.start;
  // An end at or before the start gives 0, not a negative or wrapped length: 5000 to 4200 is 0,
  // 5000 to 6200 is 1200.
  v.duration_ms = u.host_ms.end > u.host_ms.start ? u.host_ms.end - u.host_ms.start : 0;
  v.label = velto_core::meeting::speaker_label_display(u.attribution, labels, user_name);
  v.provisional = u.attribution.kind == mstore::Attribution::Kind::Provisional;
  // The label above is set for every utterance, but these names need a matching row, so
  // provisional system audio gets a label and no names.
  if (auto i = matched_row(u.attribution, rows)) {
    v.display_name = rows[*i].display_name;
    if (rows[*i].link) v.link_name = rows[*i].link->name;
  }
  v.revision = u.revision;
  v.text = u.text;
  return v;
}

records::SpeakerView speaker_view(const mstore::SpeakerAssignment& row, const std::vector<std::string>& labels, std::uint32_t turns,
                                  std::uint32_t voiceprints, std::string_view user_name) {
  records::SpeakerView v;
  v.local_id = row.local_id;
  auto at = std::find(labels.begin(), labels.end(), row.speaker);
  // The number is the label's place in the list, counted from 1, so the third label shows as
  // "Speaker 3". A label not in the list gets its text from speaker_label_text.
  v.label = at != labels.end() ? fmt::format("Speaker {}", at - labels.begin() + 1)
                               : velto_core::meeting::speaker_label_text(row.speaker, user_name);
  // Tested before the link, so the user's own row stays Me even when it is linked to a person.
  if (row.local_id == 0) {
    v.band = records::SpeakerBand::Me;
  } else if (!row.link) {
    v.band = records::SpeakerBand::Unknown;
  } else {
    // Only Identified is shown as certain; any other link band becomes Suggested.
    v.band = row.link->band == mstore::LinkBand::Identified ? records::SpeakerBand::Identified : records::SpeakerBand::Suggested;
  }
  v.display_name = row.display_name;
  if (row.link) {
    v.link_name = row.link->name;
    v.link_person_id = row.link->person;
  }
  v.turns = turns;
  v.remembered = row.retention == mstore::SpeakerRetention::Persistent;
  v.voiceprints = voiceprints;
  return v;
}

std::uint32_t speaker_voiceprint_count(const sstore::SpeakerStore* speakers, const mstore::SpeakerAssignment& row) {
  // Must stay ahead of the read, which uses both the store pointer and the link. A row that is not
  // kept persistently reports 0 even when its person has voiceprints.
  if (row.retention != mstore::SpeakerRetention::Persistent || !speakers || !row.link) return 0;
  auto prints = speakers->speaker_store_txn_voice_detail(row.link->person);
  if (!prints) return 0;
  const auto n = std::count_if(prints->begin(), prints->end(), [](const sstore::Voiceprint& p) {
    return p.state != sstore::VoiceprintState::Revoked;
  });
  return saturating_u32(static_cast<std::uint64_t>(n));
}

std::vector<std::uint32_t> speaker_row_turns(const std::vector<mstore::SpeakerAssignment>& rows, TranscriptRows utterances) {
  std::vector<std::uint32_t> turns(rows.size(), 0);
  std::optional<std::size_t> last;
  for (const auto& u : utterances) {
    auto i = matched_row(u.attribution, rows);
    // An unmatched utterance is skipped without clearing `last`, so it does not split a turn. For
    // rows A and B, the sequence A A B ? B A gives A two turns and B one.
    if (!i) continue;
    // `last` starts empty and differs from any index, so the first matched utterance opens a turn.
    // The count stops at the maximum instead of wrapping.
    if (last != i && turns[*i] < kU32Max) ++turns[*i];
    last = i;
  }
  return turns;
}

std::vector<records::SpeakerView> meeting_speaker_views(const std::vector<mstore::SpeakerAssignment>& rows, TranscriptRows utterances,
                                                        const std::vector<std::string>& labels, const sstore::SpeakerStore* speakers,
                                                        std::string_view user_name) {
  const auto turns = speaker_row_turns(rows, utterances);
  std::vector<records::SpeakerView> out;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (velto_core::meeting::is_unknown_speaker_label(rows[i].speaker)) continue;
    if (turns[i] == 0 && rows[i].local_id != 0) continue;
    // `turns` is indexed by the position in `rows`, not in the output, which is shorter once rows
    // are skipped.
    out.push_back(speaker_view(rows[i], labels, turns[i], speaker_voiceprint_count(speakers, rows[i]), user_name));
  }
  return out;
}

std::vector<records::ActionItemView> action_item_views(const std::vector<mstore::ActionItem>& items, TranscriptRows utterances,
                                                       const std::vector<mstore::SpeakerAssignment>& rows,
                                                       const std::vector<std::string>& labels, std::string_view user_name) {
  // Holds pointers into the span, so it must not outlive this call. If two utterances share an id,
  // emplace keeps the first.
  std::map<mstore::UtteranceIdView, const mstore::UtteranceRowView*> by_id;
  for (const auto& u : utterances) by_id.emplace(u.id, &u);
  std::vector<records::ActionItemView> out;
  out.reserve(items.size());
  for (const auto& item : items) {
    records::ActionItemView v;
    // The same "meeting id:seq" shape as an utterance id, so the text alone does not tell which of
    // the two it names.
    v.id = fmt::format("{}:{}", item.meeting_id, item.seq);
    v.text = item.text;
    if (item.said_by) {
      v.said_by_utterance_id = utterance_row_id(item.said_by->id);
      auto found = by_id.find(mstore::UtteranceIdView{item.said_by->id.meeting_id, item.said_by->id.seq});
      // An item can cite an utterance that is not among the rows given. It then keeps the cited
      // id, shows "Unknown" as the speaker and gets no time.
      if (found != by_id.end()) {
        v.said_by = velto_core::meeting::speaker_row_for_label(found->second->attribution, rows, labels, user_name);
        v.said_by_at_ms = found->second->host_ms.start;
      } else {
        v.said_by = "Unknown";
      }
    }
    if (item.assignee) {
      // A typed name is shown as it stands. A speaker is resolved through the rows, so renaming
      // the speaker also changes the assignee shown.
      v.assignee = item.assignee->kind == mstore::ActionItemPerson::Kind::Text
                       ? item.assignee->text
                       : velto_core::meeting::speaker_row_for_label(item.assignee->speaker, rows, labels, user_name);
    }
    v.due = item.due;
    v.flagged = item.flagged;
    v.state = item.state;
    out.push_back(std::move(v));
  }
  return out;
}

records::MeetingListItem meeting_list_item(const mstore::MeetingRecord& row, TranscriptRows utterances,
                                           const std::vector<mstore::SpeakerAssignment>& speakers,
                                           const std::optional<mstore::NotesRecord>& notes, const std::vector<mstore::ActionItem>& items,
                                           std::string_view user_name) {
  records::MeetingListItem item;
  item.id = row.id;
  item.started_at_unix_ms = row.started_at_unix_ms;
  item.ended_at_unix_ms = row.ended_at_unix_ms;
  item.duration_ms = row.duration_ms;
  item.state = list_state(row.state);
  item.interruption = interruption_text(row.state);
  // Cast by number, so both enums must keep the same values in the same order; a state added to
  // one has to be added to the other.
  item.notes = static_cast<records::NotesState>(row.notes);
  // Walks the kinds, not the stored tracks, so each kind appears at most once and the microphone
  // comes first whatever order the tracks have.
  for (auto kind : {TrackKind::Microphone, TrackKind::Loopback}) {
    if (std::any_of(row.tracks.begin(), row.tracks.end(), [&](const auto& t) { return track_kind(t.track) == kind; })) {
      item.tracks.push_back(kind);
    }
  }
  item.utterance_count = utterances.size();
  item.speaker_count = speaker_count(speakers, utterances, user_name);
  const auto notes_title = notes ? trimmed_or_none(notes->title) : std::nullopt;
  item.title = trimmed_or_none(row.title);
  // The fallback must come before the comparison below. "Sync" with notes titled "Budget" keeps
  // both; a blank meeting title makes "Budget" the title and leaves notes_title unset, so the same
  // text is not shown twice.
  if (!item.title) item.title = notes_title;
  if (notes_title && notes_title != item.title) item.notes_title = notes_title;
  const auto open = std::count_if(items.begin(), items.end(), [](const mstore::ActionItem& a) { return mstore::is_open(a.state); });
  item.open_action_items = saturating_u32(static_cast<std::uint64_t>(open));
  item.project = row.filing.project;
  item.tags = row.filing.tags;
  item.words_givable = words_givable(row);
  return item;
}

std::expected<std::vector<records::MeetingListItem>, std::string> meeting_list_rows(mstore::MeetingStore& store, std::string_view user_name) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(meeting_store_error_text(listing.error()));
  std::vector<records::MeetingListItem> out;
  out.reserve(listing->records.size());
  // Rows the store could not read are left out here and reported by unreadable_meetings. Each
  // meeting costs four reads, so the time grows with the number of meetings.
  for (const auto& row : listing->records) {
    auto utterances = store.read_transcript(row.id);
    if (!utterances) return std::unexpected(meeting_store_error_text(utterances.error()));
    auto speakers = store.list_speaker_rows(row.id);
    if (!speakers) return std::unexpected(meeting_store_error_text(speakers.error()));
    auto notes = store.get_notes_record(row.id);
    if (!notes) return std::unexpected(meeting_store_error_text(notes.error()));
    auto items = store.list_action_items(row.id);
    if (!items) return std::unexpected(meeting_store_error_text(items.error()));
    out.push_back(meeting_list_item(row, utterances->rows(), *speakers, *notes, *items, user_name));
  }
  return out;
}

std::expected<std::vector<records::UnreadableMeeting>, std::string> unreadable_meetings(mstore::MeetingStore& store) {
  auto listing = store.list_meeting_records();
  if (!listing) return std::unexpected(meeting_store_error_text(listing.error()));
  auto unknown = store.unknown_recordings();
  if (!unknown) return std::unexpected(meeting_store_error_text(unknown.error()));
  std::vector<records::UnreadableMeeting> out;
  for (const auto& row : listing->unreadable) {
    // The time is taken from the key because there is no readable row to give a start time. A ULID
    // begins with its creation time in milliseconds.
    out.push_back({row.key, mstore::ulid_time_ms(row.key), records::UnreadableMeetingKind::UnreadableRow});
  }
  for (const auto& id : *unknown) out.push_back({id, mstore::ulid_time_ms(id), records::UnreadableMeetingKind::RecordingWithoutRow});
  return out;
}

// Each sentence completes one the page has begun, so it starts in lower case unless it opens with
// a name, and ends with a full stop.
std::string notes_failure_sentence(std::string_view kind) {
  struct Reason {
    std::string_view kind;
    std::string_view sentence;
  };
  static constexpr Reason kReasons[] = {
      {"schema_invalid", "the model's answer could not be read as notes."},
      {"truncated", "the model's answer was cut off at its length limit."},
      {"refused", "the model, or its provider's filter, declined to write them."},
      {"context_exceeded", "the meeting is too long for the model's context."},
      {"rate_limited", "the provider is turning requests away for now. Try again later."},
      {"request_failed", "the model could not be reached, or it answered with an error."},
      {"answer_too_large", "the model's answer was too large to read."},
      {"budget_exhausted", "writing them took longer than 45 minutes."},
      {"store_error", "the notes could not be saved."},
      {"runtime_missing", "this build has no on-device model runtime."},
      {"model_missing", "the on-device model for meeting notes has not been downloaded."},
      {"spawn_failed", "the on-device model could not start."},
      {"ready_timeout", "the on-device model could not start."},
      {"artifact_corrupt", "the on-device model could not start."},
  };
  for (const auto& r : kReasons) {
    if (r.kind == kind) return std::string(r.sentence);
  }
  // A pass refused on its route records the route's own reason.
  for (auto refusal : {settings::NotesRouteRefusal::HostedKeyMissing, settings::NotesRouteRefusal::OwnServerContextUnknown}) {
    if (settings::notes_route_refusal_code(refusal) == kind) return std::string(settings::notes_refusal_message(refusal)) + ".";
  }
  // Also the answer for an empty kind, which meeting_detail_view passes when the notes failed but
  // no reason was recorded.
  return "something went wrong while they were written.";
}

std::expected<records::MeetingDetail, std::string> meeting_detail_view(mstore::MeetingStore& store, const sstore::SpeakerStore* speakers,
                                                                      std::string_view meeting_id, std::string_view user_name) {
  auto row = require_meeting(store, meeting_id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto transcript = store.read_transcript(meeting_id);
  if (!transcript) return std::unexpected(meeting_store_error_text(transcript.error()));
  const TranscriptRows utterances = transcript->rows();
  auto gaps = store.list_gap_rows(meeting_id);
  if (!gaps) return std::unexpected(meeting_store_error_text(gaps.error()));
  std::vector<mstore::Revision> revisions;
  // gap_repair looks at revisions only for a repairable gap of a finished meeting, so in other
  // cases the read, and its chance to fail the page, is skipped.
  if (finished(*row) && std::any_of(gaps->begin(), gaps->end(), [](const mstore::GapEvent& g) { return g.repairable; })) {
    auto read = store.list_revisions(meeting_id);
    if (!read) return std::unexpected(meeting_store_error_text(read.error()));
    revisions = std::move(*read);
  }
  auto notes = store.get_notes_record(meeting_id);
  if (!notes) return std::unexpected(meeting_store_error_text(notes.error()));
  auto items = store.list_action_items(meeting_id);
  if (!items) return std::unexpected(meeting_store_error_text(items.error()));
  auto rows = store.list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  const auto labels = mstore::system_speaker_labels_in_order(utterances);

  records::MeetingDetail d;
  d.speakers = meeting_speaker_views(*rows, utterances, labels, speakers, user_name);
  auto traces = store.get_meeting_traces(meeting_id);
  if (!traces) return std::unexpected(meeting_store_error_text(traces.error()));
  if (*traces) d.summary_line = velto_core::meeting::export_::meeting_summary_line(**traces);
  if (row->notes == mstore::NotesState::Failed) {
    // Points into `traces`, which lives until the function returns. Traces, their notes report and
    // its reason can each be missing, so each is checked before use.
    const auto* report = *traces && (*traces)->notes ? &*(*traces)->notes : nullptr;
    d.notes_failure = notes_failure_sentence(report && report->reason ? std::string_view(*report->reason) : std::string_view());
  }
  d.missing_lines = static_cast<std::uint32_t>(std::min<std::size_t>(transcript->unreadable().size(), UINT32_MAX));

  d.context.text = row->context.text;
  // True when the meeting's context has another revision than the one stored with the notes, for
  // example 3 against 2. Without notes there is nothing to compare, so it stays false.
  d.context.changed = *notes && (*notes)->context_rev != row->context.rev;
  d.context.word_limit = kDescriptionWords;
  d.context.char_limit = kDescriptionChars;
  d.utterances.reserve(utterances.size());
  for (const auto& u : utterances) d.utterances.push_back(utterance_view(u, *rows, labels, user_name));
  d.row = meeting_list_item(*row, utterances, *rows, *notes, *items, user_name);
  for (const auto& v : d.utterances) {
    // Saturates so that a huge start time cannot wrap to an end before its start.
    const auto end = saturating_add(v.at_ms, v.duration_ms);
    // Spans merge by displayed label, while turns are counted by row, so the two can differ. For
    // one label, 0 to 1000 and 1500 to 2000 become 0 to 2000, pause included.
    if (!d.speaker_spans.empty() && d.speaker_spans.back().speaker == v.label) {
      // Takes the later end because utterances can overlap: one from 0 to 5000 followed by one
      // from 1000 to 1500 must still end at 5000.
      d.speaker_spans.back().end_ms = std::max(d.speaker_spans.back().end_ms, end);
    } else {
      d.speaker_spans.push_back({v.label, v.at_ms, end});
    }
  }
  for (const auto& g : *gaps) {
    records::GapView v;
    v.track = track_kind(g.track);
    // Another cast by number that relies on both enums listing the same kinds in the same order.
    v.kind = static_cast<records::GapKind>(g.kind);
    v.at_ms = g.at_ms;
    v.length_ms = mstore::gap_length_ms(g);
    v.repair = gap_repair(*row, g, revisions);
    d.gaps.push_back(v);
  }
  if (*notes) {
    const auto& n = **notes;
    // Filled by position, so the order must follow the fields of MeetingNotesView. The comparison
    // is the flag for outdated notes.
    d.notes = records::MeetingNotesView{n.title, n.tldr, n.details, n.prompt_version == kOutdatedPromptVersion, n.written_at_ms};
  }
  d.action_items = action_item_views(*items, utterances, *rows, labels, user_name);
  if (row->invite) d.invite_names = velto_core::calendar::invite_attendee_names(*row->invite);
  // True if a single item was edited, confirmed or marked done, or has neither a speaker nor
  // evidence to tie it to the transcript.
  d.items_edited = std::any_of(items->begin(), items->end(), [](const mstore::ActionItem& a) {
    return a.edited || a.state == mstore::ActionItemState::Confirmed || a.state == mstore::ActionItemState::Done ||
           (!a.said_by && a.evidence.empty());
  });
  d.tag_limit = kTagLimit;
  return d;
}

records::InviteChoice invite_view(const mstore::MeetingRecord& row) {
  records::InviteChoice c;
  // A meeting without an invite gives a choice left as constructed, not an error.
  if (!row.invite) return c;
  const auto& invite = *row.invite;
  // For example "google/1700000000000/abc". The event id comes last, so a slash inside it does not
  // blur the first two parts.
  c.choice_id = fmt::format("{}/{}/{}", provider_name(invite.provider), invite.start_ms, invite.event_id);
  c.title = invite.title.value_or("Meeting");
  c.names = velto_core::calendar::invite_attendee_names(invite);
  return c;
}

}  // namespace velto_app_lib::meeting::library
