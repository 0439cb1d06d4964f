/*
 * Moves words between neighbouring system-track utterances by changing labels, in three steps over
 * one batch. Each step first collects its moves from the batch as it stands and then applies them
 * through apply_seam_moves, which cuts the utterance if needed and relabels the right piece by
 * revisions. Those revisions stay in the batch, and revision_groups reads them back so that later
 * sweeps know which pieces came from one cut. The re-clustered spans act as evidence: a move is
 * dropped when they speak for another speaker. The sentence and turn steps sweep again until a
 * sweep changes nothing or their bound is reached.
 */
#include "velto_core/meeting/passes/seams.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <string_view>

#include "velto_base/text/utf8.hpp"
#include "velto_core/meeting/passes/rows.hpp"
#include "velto_core/meeting/speaker_labels.hpp"

namespace velto_core::meeting::passes {

namespace {

namespace text = velto_base::text;
using store::Attribution;
using store::CutBy;
using store::RevisionKind;

// Counts the words that may change speaker: those up to and including the first sentence mark, or
// those after the last one.
constexpr std::size_t kSentenceWordLimit = 4;
// An upper bound; the turn step stops earlier once a sweep changes nothing.
constexpr int kTurnSweeps = 5;
// A safety bound: every sweep that applies something moves a label across a seam for good.
constexpr int kSentenceSweeps = 64;
// Compared with the output of normalise_word, so an entry must be lower case and without
// punctuation. The array size must match the entries: a spare slot would be an empty string, which
// is what a word of bare punctuation normalises to.
constexpr std::array<std::string_view, 12> kAcknowledgements = {"no", "ok", "yes", "yep", "yup", "yeah",
                                                                 "nope", "okay", "sure", "right", "exactly", "absolutely"};

// A corrected or provisional utterance is not named, so its label is never spread to a neighbour,
// and neither is the unknown speaker's.
bool named(const Utterance& u) { return u.attribution.kind == Attribution::Kind::Attributed && !is_unknown_speaker_label(u.attribution.speaker); }
bool attributed_to(const Utterance& u, std::string_view label) {
  return u.attribution.kind == Attribution::Kind::Attributed && u.attribution.speaker == label;
}

// Byte offsets into the text, end exclusive, with no white space inside.
struct WordSpan {
  std::size_t start;
  std::size_t end;
};

std::vector<WordSpan> word_spans(std::string_view s) {
  std::vector<WordSpan> out;
  std::size_t at = 0;
  std::size_t open = 0;
  bool in_word = false;
  while (at < s.size()) {
    std::size_t len = 0;
    const char32_t c = text::code_point_at(s, at, &len);
    // Advances at least one byte even if the decoder reports a length of zero, so the loop always
    // ends.
    len = std::max<std::size_t>(len, 1);
    if (text::is_white_space(c)) {
      if (in_word) out.push_back({open, at});
      in_word = false;
    } else if (!in_word) {
      open = at;
      in_word = true;
    }
    at += len;
  }
  if (in_word) out.push_back({open, s.size()});
  return out;
}

// Peels closing quotes and brackets one by one, so that the mark in a word like done.") is still
// found.
std::string_view strip_closers(std::string_view w) {
  for (;;) {
    if (w.empty()) return w;
    std::size_t start = 0;
    const char32_t c = text::code_point_before(w, w.size(), &start);
    if (c != U'"' && c != U'\'' && c != U')' && c != U'\u2019' && c != U'\u201D') return w;
    w = w.substr(0, start);
  }
}

bool ends_with_sentence_mark(std::string_view w) {
  w = strip_closers(w);
  if (w.empty()) return false;
  const char32_t c = text::code_point_before(w, w.size());
  return c == U'.' || c == U'?' || c == U'!' || c == U'\u2026';
}

bool holds_letter_or_digit(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t len = 0;
    const char32_t c = text::code_point_at(s, at, &len);
    if (text::is_alphabetic(c) || text::is_numeric(c)) return true;
    at += std::max<std::size_t>(len, 1);
  }
  return false;
}

// Finds the byte offset just after a sentence's last word. From the start, the first word with a
// mark decides: "move on. What about Friday?" gives 8. From the end, the last such word decides,
// with at most `limit` words after it: "That's fine. so what" gives 12. If the deciding word lies
// too far away, no other is tried.
std::optional<std::size_t> sentence_split_point(std::string_view s, std::size_t limit, bool from_start) {
  const auto words = word_spans(s);
  std::optional<std::size_t> index;
  if (from_start) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (ends_with_sentence_mark(s.substr(words[i].start, words[i].end - words[i].start))) {
        if (i < limit) index = i;
        break;
      }
    }
  } else {
    for (std::size_t i = words.size(); i-- > 0;) {
      if (ends_with_sentence_mark(s.substr(words[i].start, words[i].end - words[i].start))) {
        if (words.size() - 1 - i <= limit) index = i;
        break;
      }
    }
  }
  if (!index) return std::nullopt;
  const std::size_t off = words[*index].end;
  // Both sides must hold a letter or digit, so a cut never leaves a piece of bare punctuation or
  // space. A text whose one mark is on its last word therefore has no split point.
  if (!holds_letter_or_digit(s.substr(0, off)) || !holds_letter_or_digit(s.substr(off))) return std::nullopt;
  return off;
}

bool starts_with_space(std::string_view s) { return !s.empty() && text::is_white_space(text::code_point_at(s, 0)); }
bool ends_with_space(std::string_view s) { return !s.empty() && text::is_white_space(text::code_point_before(s, s.size())); }

// What the revision log says about the utterances, as sets of sequence numbers. It goes stale once
// a move adds a revision, so the sentence step builds it anew for each sweep.
struct Groups {
  std::vector<std::set<std::uint64_t>> siblings;
  std::vector<std::set<std::uint64_t>> turn_cuts;
  std::set<std::uint64_t> earlier_cuts;
};

Groups revision_groups(const store::UtteranceBatch& batch) {
  Groups g;
  for (const auto& r : batch.revisions) {
    const auto k = r.kind.kind;
    std::set<std::uint64_t> seqs;
    for (const auto& p : r.parts) seqs.insert(p.id.seq);
    if ((k == RevisionKind::Kind::Cut || k == RevisionKind::Kind::Repair) && r.parts.size() >= 2) g.siblings.push_back(seqs);
    if (k == RevisionKind::Kind::Cut && r.kind.by == CutBy::Turn && r.parts.size() >= 2) g.turn_cuts.push_back(seqs);
    // Takes just the first piece of a cut that no person made; rule_a may move such a piece whole.
    if (k == RevisionKind::Kind::Cut && r.kind.by != CutBy::Person && !r.parts.empty()) g.earlier_cuts.insert(r.parts.front().id.seq);
  }
  return g;
}

bool together(const std::vector<std::set<std::uint64_t>>& groups, std::uint64_t a, std::uint64_t b) {
  return std::any_of(groups.begin(), groups.end(), [&](const auto& g) { return g.contains(a) && g.contains(b); });
}

// Pairs (u, t) of touching system utterances of one recognition epoch, by index.
std::vector<std::pair<std::size_t, std::size_t>> seams_of(const store::UtteranceBatch& batch) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  const auto& us = batch.utterances;
  for (std::size_t i = 0; i + 1 < us.size(); ++i) {
    const Utterance& u = us[i];
    const Utterance& t = us[i + 1];
    // Neighbours are taken in batch order, so a microphone utterance lying between two system ones
    // keeps them from forming a seam.
    if (u.track != MeetingTrack::System || t.track != MeetingTrack::System) continue;
    if (u.samples.end == t.samples.start && u.epoch == t.epoch) out.emplace_back(i, i + 1);
  }
  return out;
}

// One label change for one utterance. Without a cut the label goes to the whole utterance; with
// one it goes to the first piece, or to the second if `second` is set.
struct SeamMove {
  std::uint64_t seq = 0;
  std::string label;
  std::optional<std::size_t> cut;  // byte offset of the utterance's text
  bool second = false;             // the label goes to the piece after the cut
};

// Holds references to the batch, the spans and the anchors, so it must not outlive the call that
// supplied them. The lag is turned from milliseconds into samples at 16 samples per millisecond.
class Seams {
 public:
  Seams(store::UtteranceBatch& batch, revision::AppliedRevisions& pending, const std::vector<SeamSpan>& spans, const speaker::SpeakerTuning& tuning,
        const AnchorTables& anchors)
      : batch_(batch), pending_(pending), spans_(spans), lag_(tuning.seam_lag_ms * 16), anchors_(anchors) {}

  // Judged on the raw text, since the edited text may have lost the space at the seam: raw " move
  // on." starts a new word although the text reads "move on.". Pieces of one cut or repair don't
  // count as a broken word.
  bool inside_word(const Utterance& u, const Utterance& t, const Groups& g) const {
    return !u.raw_text.empty() && !ends_with_space(u.raw_text) && !t.raw_text.empty() && !starts_with_space(t.raw_text) &&
           !together(g.siblings, u.id.seq, t.id.seq);
  }

  // Shifts the window back by the lag, stopping at zero, and sums each speaker's overlap with it.
  // The label passes unless another speaker has strictly more, so a tie passes, and so does a
  // window no speaker's span touches. With no lag, spans 0 to 40000 and 40000 to 64000 give 8000
  // each in the window 32000 to 48000, and both labels pass.
  bool label_holds_most_overlap(std::uint64_t start, std::uint64_t end, std::string_view label) const {
    const std::uint64_t a = start > lag_ ? start - lag_ : 0;
    const std::uint64_t b = end > lag_ ? end - lag_ : 0;
    std::map<std::string, std::uint64_t> totals;
    for (const auto& s : spans_) {
      if (!s.speaker) continue;
      const std::uint64_t lo = std::max(a, s.start);
      const std::uint64_t hi = std::min(b, s.end);
      if (hi > lo) totals[system_label(*s.speaker)] += hi - lo;
    }
    const std::uint64_t own = totals.contains(std::string(label)) ? totals.at(std::string(label)) : 0;
    return std::none_of(totals.begin(), totals.end(), [&](const auto& kv) { return kv.second > own; });
  }

  // Stricter than label_holds_most_overlap: a span of this speaker must really cover the lagged
  // sample, so without spans the answer is false.
  bool span_of_label_holds(std::string_view label, std::uint64_t sample) const {
    const std::uint64_t x = sample > lag_ ? sample - lag_ : 0;
    return std::any_of(spans_.begin(), spans_.end(), [&](const SeamSpan& s) { return s.speaker && system_label(*s.speaker) == label && s.start <= x && x < s.end; });
  }

  // The pointer goes into the batch's vector and may dangle once a revision adds a piece, so
  // callers look the utterance up again by number.
  const Utterance* find(std::uint64_t seq) const {
    const auto it = std::find_if(batch_.utterances.begin(), batch_.utterances.end(),
                                 [&](const Utterance& u) { return u.track == MeetingTrack::System && u.id.seq == seq; });
    return it == batch_.utterances.end() ? nullptr : &*it;
  }

  // The moves of one utterance, applied together; true when a label changed.
  bool apply_seam_moves(std::uint64_t seq, const std::vector<SeamMove>& moves, CutBy by) {
    const Utterance* u = find(seq);
    if (!u) return false;
    std::optional<std::uint64_t> second;
    // One cut serves all the moves. The two moves of a turn share the same offset, so the first
    // one with a cut is enough.
    const auto cut = std::find_if(moves.begin(), moves.end(), [](const SeamMove& m) { return m.cut.has_value(); });
    if (cut != moves.end()) {
      Revision r;
      r.track = MeetingTrack::System;
      r.seq = seq;
      r.kind = RevisionKind::cut({*cut->cut}, 0, by);
      // Remembers where the cut's revision will land in the log, because the new piece's number is
      // read from there after the cut is applied.
      const std::size_t logged = batch_.revisions.size();
      // A cut that fails drops the whole set of moves, so no label is put on an uncut utterance by
      // mistake.
      if (!apply(pending_, batch_, std::move(r), anchors_)) return false;
      const auto& applied = batch_.revisions[logged];
      if (applied.parts.size() >= 2) second = applied.parts[1].id.seq;
    }
    bool changed = false;
    for (const auto& m : moves) {
      // The first piece is looked up under the old number and the second under the number taken
      // from the cut's parts.
      const Utterance* target = find(m.second && second ? *second : seq);
      if (!target) continue;
      Revision r;
      r.track = MeetingTrack::System;
      r.seq = target->id.seq;
      r.kind = RevisionKind::speaker_span(target->samples, m.label, false, true);
      if (apply(pending_, batch_, std::move(r), anchors_)) changed = true;
    }
    return changed;
  }

  // Collects the moves before applying them, since a cut would upset the seam indices and the
  // references. With "we should ship it fri" and "day. Next item", the cut falls at byte 4 and
  // "day." goes to the first speaker.
  std::uint64_t word_step() {
    const Groups g = revision_groups(batch_);
    std::vector<SeamMove> proposals;
    for (const auto& [ui, ti] : seams_of(batch_)) {
      const Utterance& u = batch_.utterances[ui];
      const Utterance& t = batch_.utterances[ti];
      if (!named(u) || !inside_word(u, t, g) || is_human_corrected(t) || attributed_to(t, u.attribution.speaker)) continue;
      if (!span_of_label_holds(u.attribution.speaker, t.samples.start) || starts_with_space(t.text)) continue;
      const auto words = word_spans(t.text);
      SeamMove m{t.id.seq, u.attribution.speaker, std::nullopt, false};
      // The utterance is cut when anything follows its first word, even a trailing space; a lone
      // word moves whole.
      if (words.size() > 1 || (!words.empty() && words[0].end < t.text.size())) m.cut = words[0].end;
      proposals.push_back(std::move(m));
    }
    std::uint64_t count = 0;
    for (const auto& m : proposals) {
      if (apply_seam_moves(m.seq, {m}, CutBy::Continuity)) ++count;
    }
    return count;
  }

  // A later sweep can build on what an earlier one moved, since the seams and groups are read
  // afresh each time. The result counts applied moves over all sweeps.
  std::uint64_t sentence_step() {
    std::uint64_t count = 0;
    for (int sweep = 0; sweep < kSentenceSweeps; ++sweep) {
      const Groups g = revision_groups(batch_);
      std::vector<SeamMove> proposals;
      for (const auto& [ui, ti] : seams_of(batch_)) {
        const Utterance& u = batch_.utterances[ui];
        const Utterance& t = batch_.utterances[ti];
        // Pieces parted by a turn cut stay apart; joining them here would undo that decision.
        if (together(g.turn_cuts, u.id.seq, t.id.seq)) continue;
        std::optional<SeamMove> a = rule_a(u, t, g);
        std::optional<SeamMove> b = rule_b(u, t, g);
        // The rules pull in opposite directions, one moving t's opening to u's speaker and the
        // other u's ending to t's, so a seam where both fire is left alone.
        if (a && b) continue;
        if (a) proposals.push_back(std::move(*a));
        if (b) proposals.push_back(std::move(*b));
      }
      std::set<std::uint64_t> touched;
      std::uint64_t applied = 0;
      for (const auto& m : proposals) {
        // An utterance can be named by the seam on its left and the one on its right. The second
        // move waits for the next sweep, because its offset was measured on the text before the
        // first was applied.
        if (touched.contains(m.seq)) continue;
        touched.insert(m.seq);
        if (apply_seam_moves(m.seq, {m}, CutBy::Continuity)) ++applied;
      }
      count += applied;
      if (applied == 0) break;
    }
    return count;
  }

  // The opening words of t go to u's speaker when u stops in mid-sentence and t finishes it within
  // the word limit. A seam inside a word is refused here. The evidence window runs from t's start
  // to the sample position computed for the split.
  std::optional<SeamMove> rule_a(const Utterance& u, const Utterance& t, const Groups& g) const {
    if (!named(u) || attributed_to(t, u.attribution.speaker) || is_human_corrected(t) || inside_word(u, t, g)) return std::nullopt;
    const std::string_view head = text::trim_end(u.text);
    if (head.empty() || ends_with_sentence_mark(head)) return std::nullopt;
    const std::string& label = u.attribution.speaker;
    if (const auto s = sentence_split_point(t.text, kSentenceWordLimit, true)) {
      if (!label_holds_most_overlap(t.samples.start, speech_text_char_count(t, *s), label)) return std::nullopt;
      return SeamMove{t.id.seq, label, *s, false};
    }
    // Without a split point t can still move whole, if it is the first piece of an earlier cut and
    // so may be just the tail of a sentence. It must be short, and its first sentence mark must be
    // on its last word.
    if (!g.earlier_cuts.contains(t.id.seq)) return std::nullopt;
    const auto words = word_spans(t.text);
    if (words.empty() || words.size() > kSentenceWordLimit) return std::nullopt;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (ends_with_sentence_mark(std::string_view(t.text).substr(words[i].start, words[i].end - words[i].start))) {
        if (i + 1 != words.size()) return std::nullopt;
        if (!label_holds_most_overlap(t.samples.start, t.samples.end, label)) return std::nullopt;
        return SeamMove{t.id.seq, label, std::nullopt, false};
      }
    }
    return std::nullopt;
  }

  // The closing words of u go to t's speaker when t carries on a sentence: it starts in lower
  // case, with a comma, colon or semicolon, or inside a word. "That's fine. so what" before "do we
  // do next" is cut at 12, and " so what" changes speaker.
  std::optional<SeamMove> rule_b(const Utterance& u, const Utterance& t, const Groups& g) const {
    if (!named(u) || !named(t) || u.attribution.speaker == t.attribution.speaker) return std::nullopt;
    const std::string_view rest = text::trim_start(t.text);
    bool lower = false;
    if (!rest.empty()) {
      std::size_t len = 0;
      const char32_t c = text::code_point_at(rest, 0, &len);
      const std::string_view first = rest.substr(0, std::max<std::size_t>(len, 1));
      // Comparing with the upper-case form as well keeps out characters without case, such as
      // digits, which equal their own lower-case form.
      lower = (text::lower(first) == first && text::upper(first) != first) || c == U',' || c == U':' || c == U';';
    }
    if (!lower && !inside_word(u, t, g)) return std::nullopt;
    const auto p = sentence_split_point(u.text, kSentenceWordLimit, false);
    if (!p) return std::nullopt;
    const std::string& label = t.attribution.speaker;
    if (!label_holds_most_overlap(speech_text_char_count(u, *p), u.samples.end, label)) return std::nullopt;
    return SeamMove{u.id.seq, label, *p, true};
  }

  std::uint64_t turn_step() {
    std::uint64_t count = 0;
    for (int sweep = 0; sweep < kTurnSweeps; ++sweep) {
      std::uint64_t applied = 0;
      // Groups of one sweep may share utterances. A later group that does is skipped, as its cut
      // offsets may no longer fit, and the next sweep works the groups out again.
      std::set<std::uint64_t> used;
      for (auto& group : turn_groups()) {
        if (std::any_of(group.members.begin(), group.members.end(), [&](std::uint64_t s) { return used.contains(s); })) continue;
        used.insert(group.members.begin(), group.members.end());
        bool changed = false;
        // The call must stand before `changed`; the other way round, the short circuit would skip
        // the remaining moves after the first success.
        for (const auto& [seq, moves] : group.moves) changed = apply_seam_moves(seq, moves, CutBy::Turn) || changed;
        if (changed) ++applied;
      }
      count += applied;
      if (applied == 0) break;
    }
    return count;
  }

  // Refers to utterances by sequence number, not index, so the groups stay usable while earlier
  // ones add pieces to the batch.
  struct TurnGroup {
    std::vector<std::uint64_t> members;
    std::vector<std::pair<std::uint64_t, std::vector<SeamMove>>> moves;
  };

  // From each named utterance, walks on to the next named one, passing at most two that are not
  // named. A gap, a new epoch, another track, a corrected utterance or one provisionally on the
  // microphone ends the walk without a group, and so does meeting the same speaker again.
  std::vector<TurnGroup> turn_groups() const {
    std::vector<TurnGroup> out;
    const auto& us = batch_.utterances;
    for (std::size_t x = 0; x < us.size(); ++x) {
      const Utterance& X = us[x];
      if (X.track != MeetingTrack::System || !named(X)) continue;
      std::vector<std::size_t> middles;
      std::optional<std::size_t> y;
      for (std::size_t k = x + 1; k < us.size(); ++k) {
        const Utterance& prev = us[k - 1];
        const Utterance& n = us[k];
        if (n.track != MeetingTrack::System || prev.samples.end != n.samples.start || prev.epoch != n.epoch) break;
        if (n.attribution.kind == Attribution::Kind::Corrected) break;
        if (n.attribution.kind == Attribution::Kind::Provisional && n.attribution.track == MeetingTrack::Microphone) break;
        if (named(n)) {
          if (n.attribution.speaker != X.attribution.speaker) y = k;
          break;
        }
        if (middles.size() == 2) break;
        middles.push_back(k);
      }
      if (!y) continue;
      if (auto g = turn_group(x, middles, *y)) out.push_back(std::move(*g));
    }
    return out;
  }

  // Turns "Yeah," into "yeah". The curly apostrophe, three bytes in UTF-8, becomes a plain one;
  // other characters beyond ASCII letters and digits are dropped, and apostrophes at the ends are
  // trimmed.
  static std::string normalise_word(std::string_view w) {
    std::string lowered = text::lower(w);
    std::string out;
    for (std::size_t i = 0; i < lowered.size(); ++i) {
      if (lowered.compare(i, 3, "\xE2\x80\x99") == 0) {
        out += '\'';
        i += 2;
        continue;
      }
      const char c = lowered[i];
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\'') out += c;
    }
    const auto first = out.find_first_not_of('\'');
    if (first == std::string::npos) return {};
    return out.substr(first, out.find_last_not_of('\'') - first + 1);
  }

  // Looks for the acknowledgement in the last ten words of x, all words of the middles and the
  // first ten of y. Exactly one must be there, since with two the turn's boundary would be
  // unclear. The text up to and including it goes to x's speaker and the rest to y's.
  std::optional<TurnGroup> turn_group(std::size_t x, const std::vector<std::size_t>& middles, std::size_t y) const {
    const auto& us = batch_.utterances;
    struct Word {
      std::size_t utterance;
      std::size_t end;
      std::string norm;
    };
    std::vector<Word> window;
    auto add = [&](std::size_t i, std::size_t from, std::size_t to) {
      const auto ws = word_spans(us[i].text);
      to = std::min(to, ws.size());
      for (std::size_t k = from; k < to; ++k) window.push_back({i, ws[k].end, normalise_word(std::string_view(us[i].text).substr(ws[k].start, ws[k].end - ws[k].start))});
    };
    const std::size_t x_words = word_spans(us[x].text).size();
    add(x, x_words > 10 ? x_words - 10 : 0, x_words);
    for (const std::size_t m : middles) add(m, 0, SIZE_MAX);
    add(y, 0, 10);
    // Points into `window`, which must not grow from here on.
    const Word* ack = nullptr;
    for (const auto& w : window) {
      if (std::find(kAcknowledgements.begin(), kAcknowledgements.end(), w.norm) == kAcknowledgements.end()) continue;
      if (ack) return std::nullopt;
      ack = &w;
    }
    if (!ack) return std::nullopt;
    const std::string& lx = us[x].attribution.speaker;
    const std::string& ly = us[y].attribution.speaker;
    TurnGroup g;
    g.members.push_back(us[x].id.seq);
    for (const std::size_t m : middles) g.members.push_back(us[m].id.seq);
    g.members.push_back(us[y].id.seq);
    std::vector<std::size_t> order{x};
    order.insert(order.end(), middles.begin(), middles.end());
    order.push_back(y);
    for (const std::size_t i : order) {
      const Utterance& u = us[i];
      const bool middle = i != x && i != y;
      if (i == ack->utterance) {
        std::vector<SeamMove> moves;
        const std::uint64_t turn = speech_text_char_count(u, ack->end);
        // Handles all three places the word can be in. In a middle utterance both sides need a
        // move; in x just the part after the word does, and in y just the part up to it.
        if (!attributed_to(u, lx)) {
          if (!label_holds_most_overlap(u.samples.start, turn, lx)) return std::nullopt;
          moves.push_back({u.id.seq, lx, ack->end, false});
        }
        if (!attributed_to(u, ly)) {
          if (!label_holds_most_overlap(turn, u.samples.end, ly)) return std::nullopt;
          moves.push_back({u.id.seq, ly, ack->end, true});
        }
        if (!moves.empty()) g.moves.emplace_back(u.id.seq, std::move(moves));
      } else if (middle) {
        // Batch order is speaking order within the group, so comparing indices tells which side of
        // the acknowledgement a middle lies on. One that the spans assign elsewhere rejects the
        // whole group, so a turn is never moved in part.
        const std::string& label = i < ack->utterance ? lx : ly;
        if (!label_holds_most_overlap(u.samples.start, u.samples.end, label)) return std::nullopt;
        g.moves.emplace_back(u.id.seq, std::vector<SeamMove>{{u.id.seq, label, std::nullopt, false}});
      }
    }
    return g;
  }

 private:
  store::UtteranceBatch& batch_;
  revision::AppliedRevisions& pending_;
  const std::vector<SeamSpan>& spans_;
  std::uint64_t lag_;
  const AnchorTables& anchors_;
};

}  // namespace

// The snapshot must hold the labels from before the call. Recording straight after each step
// credits the changes to that step; recording once at the end would lose which one made them.
SeamCounts run_all_seams(store::UtteranceBatch& batch, revision::AppliedRevisions& pending, const std::vector<SeamSpan>& spans,
                         const speaker::SpeakerTuning& tuning, const AnchorTables& anchors, MoveSnapshot& snapshot) {
  Seams seams(batch, pending, spans, tuning, anchors);
  SeamCounts counts;
  counts.words_joined = seams.word_step();
  record_label_moves(snapshot, batch, MoveBy::Word);
  counts.sentences_joined = seams.sentence_step();
  record_label_moves(snapshot, batch, MoveBy::Sentence);
  counts.turns_cut = seams.turn_step();
  record_label_moves(snapshot, batch, MoveBy::Turn);
  return counts;
}

}  // namespace velto_core::meeting::passes
