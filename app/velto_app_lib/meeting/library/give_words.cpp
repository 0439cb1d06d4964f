/*
 * Moves transcript words to another speaker, or merges one speaker into another, and stores the
 * result. A selection is checked against the stored lines and widened to whole words, the target
 * speaker is found or created, and the lines are cut and relabelled in an utterance batch. Both
 * edits commit through one loop that reads and edits again when another writer moved a row, so an
 * edit callback may run several times. Only after the commit are action items and speaker names in
 * the notes adjusted. The closing part reads and writes the request types as JSON.
 */
#include "velto_app_lib/meeting/library/give_words.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>

#include "velto_app_lib/meeting/library/library_views.hpp"
#include "velto_app_lib/meeting/library/meeting_library.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/revision/apply.hpp"
#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/batch.hpp"
#include "velto_core/meeting/store/labels.hpp"
#include "velto_core/meeting/timeline/timeline.hpp"

namespace velto_app_lib::meeting::library {

namespace {

namespace text = velto_base::text;
namespace revision = velto_core::meeting::revision;

constexpr const char* kNothingToGive = "Nothing to give.";
// Used both when the page's revision of a line is out of date and when the last write attempt is
// refused.
constexpr const char* kLineChanged = "That line changed while it was being saved. Try again.";
constexpr const char* kLinesGone = "Those lines are no longer part of this meeting.";
// Counts every try, the first included, so a refused batch is edited again at most twice.
constexpr int kAttempts = 3;

// Whether the line belongs to the row: its label, or the user's own provisional speech for
// local id 0.
bool line_of_row(const mstore::Utterance& u, const mstore::SpeakerAssignment& row) {
  const auto& who = u.attribution;
  // A provisional line is decided here and never reaches the label comparison. On any track but
  // the microphone it belongs to no row.
  if (who.kind == mstore::Attribution::Kind::Provisional) return who.track == mstore::MeetingTrack::Microphone && row.local_id == 0;
  return who.speaker == row.speaker;
}

// Returns copies, so callers can walk the result while they change the batch the lines came from.
std::vector<mstore::Utterance> target_lines_of(const std::vector<mstore::Utterance>& lines, const mstore::SpeakerAssignment& row) {
  std::vector<mstore::Utterance> out;
  for (const auto& u : lines) {
    if (line_of_row(u, row)) out.push_back(u);
  }
  return out;
}

// The pointer leads into the batch's own vector, so inserting or erasing a line can invalidate it.
// Look the line up again by seq after a cut.
mstore::Utterance* find_line(mstore::UtteranceBatch& batch, std::uint64_t seq) {
  auto it = std::find_if(batch.utterances.begin(), batch.utterances.end(), [seq](const mstore::Utterance& u) { return u.id.seq == seq; });
  return it == batch.utterances.end() ? nullptr : &*it;
}

// Maps part out of whole onto the range from..to, rounding down. With from 1000, to 5000, part 3
// and whole 12 the result is 1000 + 4000 * 3 / 12 = 2000. An empty whole or an empty range gives
// from.
std::uint64_t share(std::uint64_t from, std::uint64_t to, std::uint64_t part, std::uint64_t whole) {
  if (whole == 0 || to <= from) return from;
  const std::uint64_t span = to - from;
  // part <= whole, so the result stays inside the span either way.
  if (part != 0 && span > std::numeric_limits<std::uint64_t>::max() / part) {
    // The integer product would wrap here, so it is formed in floating point, at the price of a
    // possible rounding error.
    return from + static_cast<std::uint64_t>(static_cast<long double>(span) * part / whole);
  }
  return from + span * part / whole;
}

// The user's transcript edits as revisions of the batch: a cut splits a line at byte positions
// (the first piece keeps the line's seq, the others take new ones, samples and times shared by
// characters), a speaker span gives a whole line to a label.
revision::RevisionPartsReport edit_parts(mstore::UtteranceBatch& batch, mstore::Revision rev, const revision::AnchorTables&) {
  revision::RevisionPartsReport report;
  mstore::Utterance* found = find_line(batch, rev.seq);
  // An empty report means that nothing was done. Every early return that gives one comes before
  // the first change to the batch, so a declined revision leaves the batch as it was.
  if (!found) return report;
  // A copy, because a cut erases the stored line and still needs its text, ranges and revision to
  // build the pieces.
  mstore::Utterance line = *found;
  const std::uint64_t len = line.text.size();
  if (rev.kind.kind == mstore::RevisionKind::Kind::SpeakerSpan) {
    const auto who = mstore::Attribution::corrected(rev.kind.speaker, rev.kind.by_human);
    // A line that already has exactly this attribution gets no new revision, so repeating the same
    // gift records nothing.
    if (line.attribution == who) return report;
    found->attribution = who;
    found->revision = line.revision + 1;
    rev.revision = found->revision;
    // The text does not move, so the single part maps the line onto itself: a 40-byte line gives
    // {0, 40} before and {0, 40} after.
    rev.parts = {{line.id, {0, len}, {0, len}}};
    batch.revisions.push_back(std::move(rev));
    report.changed.push_back(line.id);
    return report;
  }
  if (rev.kind.kind != mstore::RevisionKind::Kind::Cut) return report;
  // Starting with 0 makes one comparison enforce the order: each cut must lie beyond the one
  // before it, and a cut at 0 is refused. For 20 bytes, cuts {5, 12} give bounds {0, 5, 12, 20}
  // and three pieces, while {12, 5} rejects the whole revision.
  std::vector<std::uint64_t> bounds{0};
  for (auto cut : rev.kind.cuts) {
    if (cut <= bounds.back() || cut >= len || !text::is_char_boundary(line.text, cut)) return report;
    bounds.push_back(cut);
  }
  bounds.push_back(len);
  // Only the two ends are present, so there was no cut to make.
  if (bounds.size() < 3) return report;
  // Time is shared by characters and not by bytes, so that text with multi-byte characters does
  // not get a larger share than its length in letters.
  const std::uint64_t chars = text::char_count(line.text);
  const std::uint64_t raw_len = line.raw_text.size();
  // Finds where an offset in the text falls in raw_text. The end of the text maps to the end of
  // the raw text, so the last piece takes everything that remains there.
  auto raw_at = [&](std::uint64_t offset) {
    if (offset >= len) return raw_len;
    return std::min<std::uint64_t>(revision::text_char_position(line, offset), raw_len);
  };
  // The original must go before the pieces are inserted, since the first piece reuses its seq and
  // two lines would otherwise carry the same id. From here on found no longer points to that line;
  // use the copy.
  batch.utterances.erase(batch.utterances.begin() + (found - batch.utterances.data()));
  rev.revision = line.revision + 1;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    mstore::Utterance piece = line;
    if (i > 0) {
      piece.id.seq = batch.take_seq();
      // A new seq starts its own revision count. Cutting a line at revision 4 into three leaves
      // the pieces at revisions 5, 0 and 0.
      piece.revision = 0;
      piece.normalize = {};
    } else {
      piece.revision = rev.revision;
    }
    piece.text = line.text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    const std::uint64_t raw_from = raw_at(bounds[i]);
    // These are unsigned values: taking the larger of the two positions keeps the length from
    // wrapping if the mapped end falls before the mapped start. Such a piece gets empty raw text.
    piece.raw_text = line.raw_text.substr(raw_from, std::max(raw_from, raw_at(bounds[i + 1])) - raw_from);
    const std::uint64_t before = text::char_count(std::string_view(line.text).substr(0, bounds[i]));
    const std::uint64_t through = text::char_count(std::string_view(line.text).substr(0, bounds[i + 1]));
    // The end of one piece and the start of the next come from the same character count, so the
    // ranges meet without gap or overlap. A line of 10 characters over samples 0 to 16000, cut
    // after 4, gives 0 to 6400 and 6400 to 16000.
    piece.samples = {share(line.samples.start, line.samples.end, before, chars), share(line.samples.start, line.samples.end, through, chars)};
    piece.host_ms = {share(line.host_ms.start, line.host_ms.end, before, chars), share(line.host_ms.start, line.host_ms.end, through, chars)};
    // Slots follow from the samples, so the ones copied from the whole line have to be worked out
    // again.
    piece.slots = mstore::slots_of(piece.samples);
    // Ties bytes of the old line to bytes of the piece: the middle piece of cuts 5 and 12 maps {5,
    // 12} to {0, 7}. give_words_to_speaker finds its piece by the first of these ranges.
    rev.parts.push_back({piece.id, {bounds[i], bounds[i + 1]}, {0, bounds[i + 1] - bounds[i]}});
    report.changed.push_back(piece.id);
    velto_core::meeting::timeline::timeline_insert_utterance(batch, std::move(piece));
  }
  batch.revisions.push_back(std::move(rev));
  return report;
}

// Fills in only which line is meant and what to do with it. The revision number and the parts are
// set by edit_parts, once the change is known to apply.
mstore::Revision revision_of(const mstore::Utterance& line, mstore::RevisionKind kind) {
  mstore::Revision r;
  r.meeting_id = line.id.meeting_id;
  r.track = line.track;
  r.seq = line.id.seq;
  r.kind = std::move(kind);
  return r;
}

// Lines given to a label: one speaker span per line, whole.
bool give_line_to(revision::AppliedRevisions& outcome, mstore::UtteranceBatch& batch, const mstore::Utterance& line, const std::string& label) {
  // The change itself is made by edit_parts, handed over as a callback; outcome gathers the
  // revisions and changed lines for the later write.
  return revision::apply_revision(outcome, batch, revision_of(line, mstore::RevisionKind::speaker_span(line.samples, label, true)), {},
                                  edit_parts);
}

// A finished attempt of an edit through the batch.
struct EditOutcome {
  std::vector<mstore::Utterance> changed;
  // Rows that had at least one line before the edit and have none after it.
  std::vector<mstore::SpeakerAssignment> vanished;
  // The order of system labels before the edit. It has to be kept because the notes' "Speaker N"
  // counts by that order, which the edit can change.
  std::vector<std::string> labels_before;
};

// Runs `edit` on a fresh batch, and writes what it changed; a batch refused because another
// writer moved one of its rows is read and edited again, three attempts in all. `edit` gives
// a sentence to stop with, or whether it changed anything.
template <class Edit>
std::expected<EditOutcome, std::string> edit_in_batch(mstore::MeetingStore& store, std::string_view meeting_id,
                                                      const std::vector<mstore::SpeakerAssignment>& rows, Edit edit,
                                                      std::optional<std::string> nothing_changed) {
  for (int attempt = 1;; ++attempt) {
    auto batch = store.begin_utterance_batch(meeting_id);
    if (!batch) return std::unexpected(meeting_store_error_text(batch.error()));
    EditOutcome outcome;
    // Both of these must be taken before the edit runs, because it changes the batch in place.
    // They are taken anew on each attempt, so nothing from a refused attempt is carried over.
    outcome.labels_before = mstore::system_speaker_labels_in_order(batch->utterances);
    const auto heard_before = speakers_with_lines(rows, batch->utterances);
    revision::AppliedRevisions applied;
    if (auto ok = edit(*batch, applied); !ok) return std::unexpected(std::move(ok.error()));
    // Nothing is written when no revision was made. The caller chooses what that means: giving
    // words passes a sentence and gets an error, merging passes nullopt and gets an outcome
    // holding only labels_before.
    if (applied.revisions.empty()) {
      if (nothing_changed) return std::unexpected(*nothing_changed);
      return outcome;
    }
    const auto heard_after = speakers_with_lines(rows, batch->utterances);
    // Both lists are filtered from the same rows, so comparing whole rows is enough to find the
    // ones that dropped out.
    for (const auto& row : heard_before) {
      if (std::find(heard_after.begin(), heard_after.end(), row) == heard_after.end()) outcome.vanished.push_back(row);
    }
    auto put = store.put_utterance_batch(*batch, applied.revisions);
    if (put) {
      outcome.changed = std::move(applied.utterances);
      return outcome;
    }
    // Only a moved row is worth another try; any other store error ends the edit at once.
    if (put.error().kind != mstore::MeetingStoreError::Kind::Moved) return std::unexpected(meeting_store_error_text(put.error()));
    if (attempt == kAttempts) return std::unexpected(std::string(kLineChanged));
  }
}

// A row's own name wins over a linked voice, and that over a number. The number is the label's
// position and not the digits in it: with labels {"sys-4", "sys-1"} the row "sys-1" is shown as
// "Speaker 2".
std::string speaker_display_label(const mstore::SpeakerAssignment& row, const std::vector<std::string>& labels, std::string_view user_name) {
  if (row.display_name) return *row.display_name;
  if (row.link) return row.link->name;
  auto at = std::find(labels.begin(), labels.end(), row.speaker);
  if (at != labels.end()) return fmt::format("Speaker {}", at - labels.begin() + 1);
  return velto_core::meeting::speaker_label_text(row.speaker, user_name);
}

// Returns the existing speaker shown under the typed name, or stores a new row for it. Since shown
// names are compared, typing "Speaker 2" picks the voice now displayed that way. After trimming,
// the match is exact, so "anna" does not find "Anna".
std::expected<mstore::SpeakerAssignment, std::string> give_target_by_name(mstore::MeetingStore& store, std::string_view meeting_id,
                                                                          std::string_view typed, const std::vector<mstore::Utterance>& lines,
                                                                          std::string_view user_name) {
  const auto name = text::trim(typed);
  if (name.empty()) return std::unexpected(std::string("Give these lines a name first."));
  auto rows = store.list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  const auto labels = mstore::system_speaker_labels_in_order(lines);
  const auto turns = speaker_row_turns(*rows, mstore::views_of(lines));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const auto& row = (*rows)[i];
    if (velto_core::meeting::is_unknown_speaker_label(row.speaker)) continue;
    // A row without turns is not offered by name, except local id 0, the user's own row, which may
    // be chosen before it has any.
    if (row.local_id != 0 && turns[i] == 0) continue;
    if (speaker_display_label(row, labels, user_name) == name) return row;
  }
  // Collected from all the rows, including those passed over above, since their labels are taken
  // even if their names did not match.
  std::set<std::uint32_t> used;
  for (const auto& row : *rows) {
    if (auto n = mstore::system_speaker_index(row.speaker)) used.insert(*n);
  }
  // New numbers are taken from the top of the range downwards. Starting one below the maximum
  // leaves room for local_id, which is number + 1: the first row made this way is sys-4294967294
  // with local id 4294967295, the next sys-4294967293.
  std::uint32_t number = std::numeric_limits<std::uint32_t>::max() - 1;
  while (used.contains(number)) --number;
  mstore::SpeakerAssignment row;
  row.meeting_id = std::string(meeting_id);
  row.local_id = static_cast<std::uint64_t>(number) + 1;
  row.speaker = fmt::format("sys-{}", number);
  row.display_name = std::string(name);
  row.retention = mstore::SpeakerRetention::PerSession;
  // The row is stored ahead of the line edit, so that no stored line names a speaker who has no
  // row yet.
  if (auto put = store.put_speaker_row({row}); !put) return std::unexpected(meeting_store_error_text(put.error()));
  return row;
}

// Open items assigned to a speaker who has no lines left follow the lines. Each item is changed
// inside the store's own read-modify-write, so a notes pass replacing the list is never undone.
std::expected<void, std::string> reassign_vanished_speaker_items(mstore::MeetingStore& store, std::string_view meeting_id,
                                                                 const mstore::SpeakerAssignment& vanished,
                                                                 const mstore::SpeakerAssignment& target) {
  // The same rule as line_of_row, applied to an item's assignee. An item with no assignee, or one
  // that is not a speaker, never matches.
  auto names_vanished = [&vanished](const mstore::ActionItem& item) {
    if (!item.assignee || item.assignee->kind != mstore::ActionItemPerson::Kind::Speaker) return false;
    const auto& who = item.assignee->speaker;
    if (who.kind == mstore::Attribution::Kind::Provisional) return who.track == mstore::MeetingTrack::Microphone && vanished.local_id == 0;
    return who.speaker == vanished.speaker;
  };
  auto items = store.list_action_items(meeting_id);
  if (!items) return std::unexpected(meeting_store_error_text(items.error()));
  for (const auto& item : *items) {
    if (!names_vanished(item)) continue;
    auto changed = store.update_action_item(meeting_id, item.seq, [&](mstore::ActionItem& now) {
      // Tested again on the current item, because it may have been given to someone else since the
      // list was read; in that case it stays as it is.
      if (names_vanished(now)) now.assignee = mstore::ActionItemPerson::of_speaker(mstore::Attribution::attributed(target.speaker));
    });
    if (!changed) return std::unexpected(meeting_store_error_text(changed.error()));
  }
  return {};
}

// "Speaker N" in the notes meant the N-th system voice heard before the edit; it becomes the
// name that voice (or the target, when it lost all its lines) is shown under now.
std::expected<void, std::string> rename_speakers_in_notes(mstore::MeetingStore& store, std::string_view meeting_id,
                                                          const std::vector<std::string>& previous, const std::string& target_label,
                                                          std::string_view user_name) {
  auto notes = store.get_notes_record(meeting_id);
  if (!notes) return std::unexpected(meeting_store_error_text(notes.error()));
  if (!*notes) return {};
  // Lines and rows are read again here, after the commit, because the new numbering has to come
  // from the edited transcript.
  auto lines = store.read_transcript(meeting_id);
  if (!lines) return std::unexpected(meeting_store_error_text(lines.error()));
  auto rows = store.list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  const auto current = mstore::system_speaker_labels_in_order(lines->rows());
  std::vector<mstore::LabelRename> renames;
  // Suppose nameless voices were {sys-0, sys-1, sys-2} and sys-0 was merged into sys-1, leaving
  // {sys-1, sys-2}. "Speaker 1" then stays, "Speaker 2" becomes "Speaker 1" and "Speaker 3"
  // becomes "Speaker 2". A voice that was not touched can therefore need a new name too.
  for (std::size_t k = 0; k < previous.size(); ++k) {
    const bool still = std::find(current.begin(), current.end(), previous[k]) != current.end();
    const std::string now = velto_core::meeting::speaker_row_for_label(mstore::Attribution::attributed(still ? previous[k] : target_label),
                                                                       *rows, current, user_name);
    std::string old = fmt::format("Speaker {}", k + 1);
    if (old != now) renames.emplace_back(std::move(old), now);
  }
  auto rewritten = **notes;
  rewritten.title = mstore::clean_label_text(rewritten.title, renames);
  rewritten.tldr = mstore::clean_label_text(rewritten.tldr, renames);
  rewritten.details = mstore::clean_label_text(rewritten.details, renames);
  // Notes that mention no renamed speaker are not written again.
  if (rewritten == **notes) return {};
  if (auto put = store.put_notes_record(rewritten); !put) return std::unexpected(meeting_store_error_text(put.error()));
  return {};
}

// The follow-ups of an edit already committed: their failure no longer undoes the edit, so it
// is logged and the edit still answers with its lines.
void finish_speaker_edit(mstore::MeetingStore& store, std::string_view meeting_id, const EditOutcome& edit,
                         const mstore::SpeakerAssignment& target, std::string_view user_name) {
  auto log = [&](const std::string& err) {
    velto_base::logging::warn("velto_app::meeting", "a speaker edit's follow-up failed",
                              {{"meeting_id", std::string(meeting_id)}, {"err", err}});
  };
  // Each follow-up stands alone: a failure for one speaker does not stop the next one or the
  // notes.
  for (const auto& row : edit.vanished) {
    if (auto r = reassign_vanished_speaker_items(store, meeting_id, row, target); !r) log(r.error());
  }
  if (auto r = rename_speakers_in_notes(store, meeting_id, edit.labels_before, target.speaker, user_name); !r) log(r.error());
}

}  // namespace

// Turns a rough byte selection into whole words without outer white space. In "one two three" the
// range 5 to 8 covers "wo ", shrinks to 5 to 7 and grows to 4 to 7, which is "two". A selection
// with no words gives {0, 0}.
mstore::Range timeline_text_window(std::string_view s, std::uint64_t start, std::uint64_t end) {
  // The end is limited first and the start is then held to it, so a start beyond the text gives an
  // empty window. Both step back to a character boundary before anything is decoded.
  std::uint64_t e = std::min<std::uint64_t>(end, s.size());
  while (e > 0 && !text::is_char_boundary(s, e)) --e;
  std::uint64_t b = std::min(start, e);
  while (b > 0 && !text::is_char_boundary(s, b)) --b;
  // White space off both ends.
  while (b < e) {
    std::size_t n = 0;
    const char32_t c = text::code_point_at(s, b, &n);
    // A length of 0 would never move b forward, so it has to end the loop as well.
    if (!text::is_white_space(c) || n == 0) break;
    b += n;
  }
  while (e > b) {
    std::size_t at = 0;
    const char32_t c = text::code_point_before(s, e, &at);
    if (!text::is_white_space(c)) break;
    e = at;
  }
  // This has to come before the widening, which would otherwise grow a selected space into a word
  // beside it.
  if (b == e) return {0, 0};
  // Out to whole words.
  while (b > 0) {
    std::size_t at = 0;
    const char32_t c = text::code_point_before(s, b, &at);
    if (text::is_white_space(c)) break;
    b = at;
  }
  while (e < s.size()) {
    std::size_t n = 0;
    const char32_t c = text::code_point_at(s, e, &n);
    if (text::is_white_space(c) || n == 0) break;
    e += n;
  }
  return {b, e};
}

// Checks the pieces against the given lines and changes nothing, so it can run both before the
// edit and inside each attempt. One bad piece refuses the whole selection. Microphone lines and
// blank selections are dropped without an error, so the result may be empty.
std::expected<std::vector<SelectedRange>, std::string> select_give_lines(const std::vector<mstore::Utterance>& lines,
                                                                         std::string_view meeting_id, const std::vector<GivePiece>& pieces) {
  std::vector<SelectedRange> chosen;
  for (const auto& piece : pieces) {
    auto id = revision::parse_label_number(piece.row_id);
    // The line id is the meeting id, a colon and the seq; meeting ids hold no colon.
    const auto colon = piece.row_id.find(':');
    // In "m12:7" the first colon is at 3 and the meeting part has 3 characters, so the id passes.
    // If the parsed meeting part itself held a colon, the two numbers would differ.
    if (!id || colon == std::string::npos || colon == 0 || id->first.size() != colon) return std::unexpected(std::string(kLinesGone));
    if (id->first != meeting_id) return std::unexpected(std::string("Those lines belong to another meeting."));
    auto line = std::find_if(lines.begin(), lines.end(), [&](const mstore::Utterance& u) { return u.id.seq == id->second; });
    if (line == lines.end()) return std::unexpected(std::string(kLinesGone));
    // The page's offsets hold only for the text it saw: the same revision, inside the text,
    // on character boundaries.
    if (piece.revision != line->revision) return std::unexpected(std::string(kLineChanged));
    if (piece.start > piece.end || piece.end > line->text.size() || !text::is_char_boundary(line->text, piece.start) ||
        !text::is_char_boundary(line->text, piece.end)) {
      return std::unexpected(std::string("Those words are no longer in that line."));
    }
    // An empty piece is still checked like the others before it is left out.
    if (piece.start == piece.end) continue;
    auto same = std::find_if(chosen.begin(), chosen.end(), [&](const SelectedRange& r) { return r.line.id.seq == line->id.seq; });
    if (same != chosen.end()) {
      // Pieces of one line become a single span that also takes in what lies between them: 2 to 5
      // and 9 to 12 become 2 to 12.
      same->start = std::min(same->start, piece.start);
      same->end = std::max(same->end, piece.end);
    } else {
      chosen.push_back({*line, piece.start, piece.end});
    }
  }
  std::vector<SelectedRange> out;
  for (auto& r : chosen) {
    // The user's own lines are never given away.
    if (r.line.track == mstore::MeetingTrack::Microphone) continue;
    const auto window = timeline_text_window(r.line.text, r.start, r.end);
    if (window.start == window.end) continue;
    r.start = window.start;
    r.end = window.end;
    out.push_back(std::move(r));
  }
  // Orders the lines by track and then by time, whatever order the page sent them in.
  std::stable_sort(out.begin(), out.end(), [](const SelectedRange& a, const SelectedRange& b) {
    if (a.line.track != b.line.track) return a.line.track < b.line.track;
    return a.line.samples.start < b.line.samples.start;
  });
  return out;
}

// Rows of the unknown speaker are left out, so such a row can never count as having vanished in an
// edit.
std::vector<mstore::SpeakerAssignment> speakers_with_lines(const std::vector<mstore::SpeakerAssignment>& rows,
                                                           const std::vector<mstore::Utterance>& lines) {
  std::vector<mstore::SpeakerAssignment> out;
  for (const auto& row : rows) {
    if (velto_core::meeting::is_unknown_speaker_label(row.speaker)) continue;
    if (std::any_of(lines.begin(), lines.end(), [&](const mstore::Utterance& u) { return line_of_row(u, row); })) out.push_back(row);
  }
  return out;
}

std::expected<std::vector<mstore::Utterance>, std::string> give_words_to_speaker(mstore::MeetingStore& store, std::string_view meeting_id,
                                                                                 const std::vector<GivePiece>& pieces,
                                                                                 const MeetingRowsTarget& target, std::string_view user_name) {
  if (pieces.empty()) return std::unexpected(std::string("Pick the words to give first."));
  auto row = require_meeting(store, meeting_id);
  if (!row) return std::unexpected(std::move(row.error()));
  using S = mstore::MeetingState::Kind;
  using N = mstore::NotesState;
  const auto s = row->state.kind;
  const auto t = row->notes;
  if (s == S::Recording || s == S::Sealed) return std::unexpected(std::string("Words can be given to someone once the meeting is saved."));
  // The notes must be settled first, because the follow-up of this edit rewrites the notes record.
  // Pending or interrupted notes block only a complete meeting; in the other states let through
  // here they do not.
  if (t == N::Writing || (s == S::Complete && (t == N::Pending || t == N::Interrupted))) {
    return std::unexpected(std::string("Words can be given to someone once the notes are written."));
  }
  // This batch serves only the early check and the lookup by name. It is never written;
  // edit_in_batch begins its own.
  auto base = store.begin_utterance_batch(meeting_id);
  if (!base) return std::unexpected(meeting_store_error_text(base.error()));
  // A bad selection is refused before a new speaker row could be written.
  auto checked = select_give_lines(base->utterances, meeting_id, pieces);
  if (!checked) return std::unexpected(std::move(checked.error()));
  if (checked->empty()) return std::unexpected(std::string(kNothingToGive));

  mstore::SpeakerAssignment to;
  if (target.kind == MeetingRowsTarget::Kind::Speaker) {
    auto found = find_meeting_speaker_row(store, meeting_id, target.local_id);
    if (!found) return std::unexpected(std::move(found.error()));
    // The unknown speaker's row cannot be a target, even though it can be found by its local id.
    if (!*found || velto_core::meeting::is_unknown_speaker_label((*found)->speaker)) {
      return std::unexpected(std::string("That speaker is no longer part of this meeting."));
    }
    to = std::move(**found);
  } else {
    auto made = give_target_by_name(store, meeting_id, target.name, base->utterances, user_name);
    if (!made) return std::unexpected(std::move(made.error()));
    to = std::move(*made);
  }
  // Listed after the target is settled, so that a row just created for a typed name is included.
  auto rows = store.list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));

  auto edit = [&](mstore::UtteranceBatch& batch, revision::AppliedRevisions& applied) -> std::expected<void, std::string> {
    // The selection is checked again on each attempt's fresh batch. If another writer changed a
    // selected line, its revision no longer matches and the edit stops instead of cutting
    // different text.
    auto selected = select_give_lines(batch.utterances, meeting_id, pieces);
    if (!selected) return std::unexpected(std::move(selected.error()));
    for (const auto& range : *selected) {
      // Found again by seq, because cuts made for earlier ranges may have moved the lines in
      // memory. The copy in range is used only for its seq and offsets.
      const mstore::Utterance* line = find_line(batch, range.line.id.seq);
      if (!line || line_of_row(*line, to)) continue;
      mstore::Utterance given = *line;
      if (range.start > 0 || range.end < given.text.size()) {
        std::vector<std::uint64_t> cuts;
        // A cut is needed only where the range stops short of an end of the line. In 20 bytes, 5
        // to 12 needs cuts at 5 and 12, 0 to 12 needs one at 12, and 0 to 20 needs none.
        if (range.start > 0) cuts.push_back(range.start);
        if (range.end < given.text.size()) cuts.push_back(range.end);
        const std::size_t logged = applied.revisions.size();
        const bool cut = revision::apply_revision(applied, batch, revision_of(given, mstore::RevisionKind::cut(cuts, 0, mstore::CutBy::Person)),
                                                  {}, edit_parts);
        const mstore::Utterance* piece = nullptr;
        // The count taken before the call shows that the last revision is the one this cut added
        // and not one from an earlier range.
        if (cut && applied.revisions.size() > logged) {
          for (const auto& part : applied.revisions.back().parts) {
            if (part.before == mstore::Range{range.start, range.end}) piece = find_line(batch, part.id.seq);
          }
        }
        if (!piece) return std::unexpected(std::string(kLineChanged));
        // From here the piece stands in for the line, so that only the selected words change
        // speaker and the rest keep theirs.
        given = *piece;
      }
      if (!give_line_to(applied, batch, given, to.speaker)) return std::unexpected(std::string(kNothingToGive));
    }
    return {};
  };
  // If all the selected lines belong to the target already, no revision is made and the user is
  // told that there was nothing to give.
  auto edited = edit_in_batch(store, meeting_id, *rows, edit, std::string(kNothingToGive));
  if (!edited) return std::unexpected(std::move(edited.error()));
  finish_speaker_edit(store, meeting_id, *edited, to, user_name);
  // The changed lines also include leftovers of a cut that stay with the old speaker, so they are
  // filtered: giving the middle of a line changes three pieces and returns one.
  return target_lines_of(edited->changed, to);
}

// Gives every line of from to into. The two must have different labels, which
// merge_meeting_speakers_blocking makes sure of.
std::expected<std::vector<mstore::Utterance>, std::string> merge_speaker_rows(mstore::MeetingStore& store, std::string_view meeting_id,
                                                                              const mstore::SpeakerAssignment& from,
                                                                              const mstore::SpeakerAssignment& into, std::string_view user_name) {
  auto rows = store.list_speaker_rows(meeting_id);
  if (!rows) return std::unexpected(meeting_store_error_text(rows.error()));
  auto edit = [&](mstore::UtteranceBatch& batch, revision::AppliedRevisions& applied) -> std::expected<void, std::string> {
    // A line that needs no change is not a failure here, so the result of each gift is ignored.
    for (const auto& line : target_lines_of(batch.utterances, from)) (void)give_line_to(applied, batch, line, into.speaker);
    return {};
  };
  auto edited = edit_in_batch(store, meeting_id, *rows, edit, std::nullopt);
  if (!edited) return std::unexpected(std::move(edited.error()));
  // The merged speaker has lost its lines even when none moved now.
  EditOutcome follow = *edited;
  // Set by hand, so that open items assigned to from are still moved when it had no lines left
  // before this call.
  follow.vanished = {from};
  finish_speaker_edit(store, meeting_id, follow, into, user_name);

  // A nameless system speaker takes over who the merged one was.
  auto now = store.list_speaker_rows(meeting_id);
  if (!now) return std::unexpected(meeting_store_error_text(now.error()));
  auto by_local = [&](std::uint64_t local) -> const mstore::SpeakerAssignment* {
    auto it = std::find_if(now->begin(), now->end(), [local](const mstore::SpeakerAssignment& r) { return r.local_id == local; });
    return it == now->end() ? nullptr : &*it;
  };
  const auto* f = by_local(from.local_id);
  const auto* i = by_local(into.local_id);
  // A link is carried over only from a row kept persistently. A link on a row with another
  // retention does not count as an identity here.
  const bool f_linked = f && f->link && f->retention == mstore::SpeakerRetention::Persistent;
  // The name is carried only to a system speaker with neither name nor link. If from is "Anna", a
  // nameless target becomes "Anna", while one already called "Ben" stays "Ben".
  if (f && i && mstore::system_speaker_index(i->speaker) && !i->display_name && !i->link && (f->display_name || f_linked)) {
    auto carried = *i;
    carried.display_name = f->display_name;
    carried.retention = f->retention;
    if (f_linked) carried.link = f->link;
    if (auto put = store.put_speaker_row({carried}); !put) return std::unexpected(meeting_store_error_text(put.error()));
  }
  return std::move(edited->changed);
}

std::expected<std::vector<std::string>, std::string> give_meeting_words_blocking(MeetingState& state, shell::App& app,
                                                                               std::string_view meeting_id,
                                                                               const std::vector<GivePiece>& pieces,
                                                                               const MeetingRowsTarget& target) {
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto lines = give_words_to_speaker(**store, meeting_id, pieces, target, meeting_user_name(app));
  if (!lines) return std::unexpected(std::move(lines.error()));
  // The caller gets the row ids of the given lines, which can be new ones where a line was cut.
  std::vector<std::string> ids;
  ids.reserve(lines->size());
  for (const auto& u : *lines) ids.push_back(utterance_row_id(u.id));
  return ids;
}

std::expected<void, std::string> merge_meeting_speakers_blocking(MeetingState& state, shell::App& app, std::string_view meeting_id,
                                                                 std::uint64_t from_local, std::uint64_t into_local) {
  auto store = open_meeting_store(state, app);
  if (!store) return std::unexpected(std::move(store.error()));
  auto from = find_meeting_speaker_row(**store, meeting_id, from_local);
  if (!from) return std::unexpected(std::move(from.error()));
  auto into = find_meeting_speaker_row(**store, meeting_id, into_local);
  if (!into) return std::unexpected(std::move(into.error()));
  if (!*from || !*into) return std::unexpected(std::string("That speaker is no longer part of this meeting."));
  // Merging a speaker into itself succeeds without doing anything. Going on would treat it as
  // vanished and carry out follow-ups for a speaker who still has its lines.
  if ((*from)->speaker == (*into)->speaker) return {};
  auto merged = merge_speaker_rows(**store, meeting_id, **from, **into, meeting_user_name(app));
  if (!merged) return std::unexpected(std::move(merged.error()));
  return {};
}

}  // namespace velto_app_lib::meeting::library

namespace {
namespace gjson = velto_base::json;
// start and end are byte offsets into the line's UTF-8 text, and select_give_lines refuses them
// unless they fall on character boundaries.
constexpr auto kGivePieceFields = gjson::Fields{
    gjson::req("rowId", &velto_app_lib::meeting::library::GivePiece::row_id),
    gjson::req("start", &velto_app_lib::meeting::library::GivePiece::start),
    gjson::req("end", &velto_app_lib::meeting::library::GivePiece::end),
    gjson::req("revision", &velto_app_lib::meeting::library::GivePiece::revision),
};
}  // namespace

VELTO_JSON_RECORD(velto_app_lib::meeting::library::GivePiece, "struct GivePiece", kGivePieceFields)

velto_base::json::Result<velto_app_lib::meeting::library::MeetingRowsTarget> velto_base::json::Codec<velto_app_lib::meeting::library::MeetingRowsTarget>::read(
    const Value& v) {
  using Target = velto_app_lib::meeting::library::MeetingRowsTarget;
  // Used for the unknown-kind error below. The accepted names are compared separately, so a new
  // kind has to be added both here and as a branch.
  static constexpr std::string_view kKinds[] = {"speaker", "name"};
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum MeetingRowsTarget"));
  const Value* kind = v.find("kind");
  if (!kind) return std::unexpected(missing_field("kind", v.pos()));
  if (!kind->is_string()) return std::unexpected(invalid_type(*kind, "a kind name"));
  Target out;
  // The kind decides which other field is required: "speaker" needs localId and "name" needs name.
  // A field belonging to the other kind is not looked at.
  if (kind->as_string() == "speaker") {
    const Value* local = v.find("localId");
    if (!local) return std::unexpected(missing_field("localId", v.pos()));
    auto n = velto_base::json::read<std::uint64_t>(*local);
    if (!n) return std::unexpected(std::move(n.error()));
    out.kind = Target::Kind::Speaker;
    out.local_id = *n;
    return out;
  }
  if (kind->as_string() == "name") {
    const Value* name = v.find("name");
    if (!name) return std::unexpected(missing_field("name", v.pos()));
    if (!name->is_string()) return std::unexpected(invalid_type(*name, "a string"));
    out.kind = Target::Kind::Name;
    out.name = name->as_string();
    return out;
  }
  return std::unexpected(unknown_variant(kind->as_string(), kKinds, kind->pos()));
}

// Writes only the field that goes with the kind, in the shape that read accepts, such as
// {"kind":"speaker","localId":3}.
void velto_base::json::Codec<velto_app_lib::meeting::library::MeetingRowsTarget>::write(Writer& w, const velto_app_lib::meeting::library::MeetingRowsTarget& x) {
  w.begin_object();
  w.key("kind");
  if (x.kind == velto_app_lib::meeting::library::MeetingRowsTarget::Kind::Speaker) {
    w.string("speaker");
    w.key("localId");
    w.unsigned_number(x.local_id);
  } else {
    w.string("name");
    w.key("name");
    w.string(x.name);
  }
  w.end_object();
}
