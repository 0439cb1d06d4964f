/*
 * Turns a meeting's stored utterances into numbered, speaker-labelled turns, renders them as lines
 * and picks out those that sound like commitments. In build_notes_turns each utterance is cleaned,
 * dropped if only acknowledgements remain, and otherwise merged into the last turn or given a new
 * one. build_notes_transcript then collects the word set from the finished turns, but takes the
 * speaker list from the raw utterances. A line id is a turn's position plus one, so lookups depend
 * on the turns keeping their build order.
 */
#include "velto_core/meeting/notes/transcript.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/notes/grounding.hpp"
#include "velto_core/meeting/speaker_labels.hpp"
#include "velto_core/meeting/store/batch.hpp"

namespace velto_core::meeting::notes {

namespace {

namespace text = velto_base::text;

bool is_word_char(char32_t c) { return text::is_alphabetic(c) || text::is_numeric(c); }

// "um", "umm"..., "uh", "uhh"..., "hm", "hmm"...: a two-letter start and one letter repeated.
bool repeated_tail(std::string_view w, std::string_view head, char tail) {
  if (!w.starts_with(head)) return false;
  // The range is empty when the word is just the head, and all_of is then true, so "um" matches as
  // well as "ummm"; "umbrella" fails at its "b".
  return std::all_of(w.begin() + static_cast<std::ptrdiff_t>(head.size()), w.end(), [&](char c) { return c == tail; });
}

bool is_filler(std::string_view w) {
  if (w == "er" || w == "erm" || w == "hmm" || w == "mm-hmm") return true;
  return repeated_tail(w, "um", 'm') || repeated_tail(w, "uh", 'h') || repeated_tail(w, "hm", 'm');
}

bool is_acknowledgement(std::string_view w) {
  return w.empty() || w == "ok" || w == "okay" || w == "yeah" || w == "sure" || w == "right" || w == "thanks";
}

// The utterance's words with fillers dropped and stutters collapsed; empty when nothing is left.
std::string cleaned_text(std::string_view raw) {
  std::vector<std::string> kept;
  for (const std::string_view piece : text::split_words(raw)) {
    const WordParts parts = trim_to_word_core(piece);
    if (is_filler(text::lower(parts.core))) continue;
    if (!kept.empty() && !parts.core.empty()) {
      const WordParts last = trim_to_word_core(kept.back());
      // Only a bare or comma-ended word can start a stutter; "the. the" spans a sentence end and
      // stays.
      if (last.core.size() == parts.core.size() && text::ascii_iequals(last.core, parts.core) && (last.suffix.empty() || last.suffix == ",")) {
        // Keeps the first spelling with the later punctuation: "the the," gives "the,". The new
        // string is built in full before the assignment, because last still views the one being
        // replaced.
        kept.back() = std::string(last.prefix) + std::string(last.core) + std::string(parts.suffix);
        continue;
      }
    }
    kept.emplace_back(piece);
  }
  std::string out;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) out += ' ';
    out += kept[i];
  }
  while (!out.empty() && out.back() == ',') out.pop_back();
  return out;
}

bool only_acknowledgements(std::string_view cleaned) {
  // Holds the lower-cased words with single spaces between them, so that punctuation cannot hide a
  // phrase or an acknowledgement.
  std::string joined;
  std::string token;
  auto flush = [&] {
    if (token.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += text::lower(token);
    token.clear();
  };
  for (std::size_t i = 0; i < cleaned.size();) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(cleaned, i, &len);
    // A zero length would leave i where it is and the loop would never end.
    if (len == 0) len = 1;
    if (is_word_char(c) || c == '-' || c == '\'') {
      token.append(cleaned.substr(i, len));
    } else {
      flush();
    }
    i += len;
  }
  flush();
  // Each replacement shortens the string, so the loop ends. "Okay, thank you." becomes "okay
  // thanks", and both words then pass the check.
  for (std::size_t at; (at = joined.find("thank you")) != std::string::npos;) joined.replace(at, 9, "thanks");
  for (const auto w : text::split_on(joined, " ")) {
    if (!is_acknowledgement(w)) return false;
  }
  return true;
}

bool fits_u32(std::uint64_t v) { return v <= std::numeric_limits<std::uint32_t>::max(); }

// Entries must be lower case with a straight apostrophe, because that is the form
// filter_action_turns searches. The array size must equal the number of entries: a spare slot
// would be an empty view, which find matches at any position.
constexpr std::array<std::string_view, 27> kCues = {
    "i'll",          "i will",        "we'll",        "we will",      "i can",   "can you",     "could you",
    "will you",      "would you",     "let me",       "i'm going to", "i am going to", "take it over", "take that over",
    "own it",        "own that",      "own the",      "by monday",    "by tuesday", "by wednesday", "by thursday",
    "by friday",     "by tomorrow",   "by next",      "by the end",   "by end of",   "today"};

// An apostrophe is a boundary, so "i can" is found in "i can't"; an underscore is not.
bool is_boundary(char32_t c) { return !is_word_char(c) && c != '_'; }

bool has_cue(std::string_view lowered) {
  for (const auto cue : kCues) {
    // The search goes on after a match inside a longer word, since a whole one may follow: "swill
    // you, will you" is accepted on its second "will you".
    for (std::size_t at = lowered.find(cue); at != std::string_view::npos; at = lowered.find(cue, at + 1)) {
      const bool before = at == 0 || is_boundary(text::code_point_before(lowered, at));
      const std::size_t end = at + cue.size();
      const bool after = end >= lowered.size() || is_boundary(text::code_point_at(lowered, end));
      if (before && after) return true;
    }
  }
  return false;
}

}  // namespace

WordParts trim_to_word_core(std::string_view word) {
  std::optional<std::size_t> first, last_end;
  for (std::size_t i = 0; i < word.size();) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(word, i, &len);
    if (len == 0) len = 1;
    if (is_word_char(c)) {
      if (!first) first = i;
      // Overwritten at each letter or digit, so inner punctuation stays in the core: "mm-hmm."
      // splits into "mm-hmm" and ".".
      last_end = i + len;
    }
    i += len;
  }
  // With no letter or digit the whole word becomes the prefix, and callers see an empty core. The
  // parts are views, valid only as long as the caller's text.
  if (!first) return {word, {}, {}};
  return {word.substr(0, *first), word.substr(*first, *last_end - *first), word.substr(*last_end)};
}

const NotesTurn* NotesTranscriptIndex::turn(std::uint32_t id) const {
  // Zero is not a valid id. The pointer returned below refers into turns and is good only until
  // that vector changes.
  if (id == 0 || id > turns.size()) return nullptr;
  return &turns[id - 1];
}

std::optional<std::string_view> NotesTranscriptIndex::line_text(std::uint32_t id) const {
  const NotesTurn* t = turn(id);
  if (!t) return std::nullopt;
  return std::string_view(t->text);
}

std::optional<std::string> NotesTranscriptIndex::line_label(std::uint32_t id) const {
  const NotesTurn* t = turn(id);
  if (!t) return std::nullopt;
  return t->label;
}

std::vector<std::string_view> NotesTranscriptIndex::window_texts(std::uint32_t id, std::uint32_t radius) const {
  // The operands are unsigned, so subtracting a larger radius would wrap round; the sum below is
  // widened to 64 bits for the same reason.
  const std::uint64_t from = id >= radius ? id - radius : 0;
  const std::uint64_t to = std::min<std::uint64_t>(std::uint64_t{id} + radius, std::numeric_limits<std::uint32_t>::max());
  std::vector<std::string_view> out;
  for (std::uint64_t i = std::max<std::uint64_t>(from, 1); i <= std::min<std::uint64_t>(to, turns.size()); ++i) {
    out.emplace_back(turns[i - 1].text);
  }
  return out;
}

std::vector<NotesTurn> build_notes_turns(const std::vector<store::Utterance>& utterances,
                                         const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name) {
  const auto order = store::system_speaker_labels_in_order(utterances);
  std::vector<NotesTurn> turns;
  for (const auto& u : utterances) {
    // seqs holds 32-bit numbers, so an utterance with a larger one is left out rather than cut
    // down to a wrong number.
    if (!fits_u32(u.id.seq)) continue;
    std::string cleaned = cleaned_text(u.text);
    // Skipping here, before the label is compared, lets one speaker's turns join across another
    // speaker's "okay".
    if (only_acknowledgements(cleaned)) continue;
    std::string label = speaker_row_for_label(u.attribution, rows, order, user_name);
    if (!turns.empty() && turns.back().label == label) {
      turns.back().text += ' ';
      turns.back().text += cleaned;
      turns.back().seqs.push_back(static_cast<std::uint32_t>(u.id.seq));
      continue;
    }
    const std::uint64_t ordinal = turns.size() + 1;
    turns.push_back({std::move(label), std::move(cleaned), {static_cast<std::uint32_t>(u.id.seq)},
                     fits_u32(ordinal) ? static_cast<std::uint32_t>(ordinal) : std::numeric_limits<std::uint32_t>::max()});
  }
  return turns;
}

std::vector<std::string> speakers_in_order(const std::vector<store::Utterance>& utterances,
                                           const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name) {
  const auto order = store::system_speaker_labels_in_order(utterances);
  std::vector<std::string> out;
  for (const auto& u : utterances) {
    std::string label = speaker_row_for_label(u.attribution, rows, order, user_name);
    // Runs over all utterances, so someone who only said "okay" is listed even without a turn.
    if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(std::move(label));
  }
  return out;
}

NotesTranscriptIndex build_notes_transcript(const std::vector<store::Utterance>& utterances,
                                            const std::vector<store::SpeakerAssignment>& rows, std::string_view user_name) {
  NotesTranscriptIndex index;
  index.turns = build_notes_turns(utterances, rows, user_name);
  for (const auto& t : index.turns) index.words.merge(content_word_set(t.text));
  index.speakers = speakers_in_order(utterances, rows, user_name);
  return index;
}

std::vector<std::string> render_notes_lines(const std::vector<NotesTurn>& turns, bool with_ordinals) {
  std::vector<std::string> out;
  out.reserve(turns.size());
  for (const auto& t : turns) {
    // Prints the stored ordinal, not the position, so a filtered list still shows the ids of the
    // full transcript.
    std::string line = with_ordinals ? "\xc2\xa7" + std::to_string(t.ordinal) + " " : std::string();
    line += t.label;
    line += ": ";
    line += t.text;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<NotesTurn> filter_action_turns(const std::vector<NotesTurn>& turns) {
  // Marking first and copying afterwards keeps the order and stops a turn that neighbours two cues
  // from appearing twice.
  std::vector<bool> marked(turns.size());
  for (std::size_t i = 0; i < turns.size(); ++i) {
    std::string lowered = text::lower(turns[i].text);
    for (std::size_t at; (at = lowered.find("\xe2\x80\x99")) != std::string::npos;) lowered.replace(at, 3, "'");
    if (!has_cue(lowered)) continue;
    if (i > 0) marked[i - 1] = true;
    marked[i] = true;
    if (i + 1 < turns.size()) marked[i + 1] = true;
  }
  std::vector<NotesTurn> out;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    if (marked[i]) out.push_back(turns[i]);
  }
  return out;
}

}  // namespace velto_core::meeting::notes
