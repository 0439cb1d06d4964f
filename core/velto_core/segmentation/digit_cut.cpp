/*
 * Repairs numbers that a segment boundary may have split. suppress_digit_cut takes each decoded
 * segment in spoken order, joins it to the one waiting in the HeldWindow when both hold numbers,
 * and decodes the joined audio again. merge_gate compares the digits of the three texts to decide
 * whether the new text may replace the two old ones. hold_segment then chooses what waits for the
 * next segment and what is released. After the last segment, flush_held_window hands out the text
 * still waiting.
 */
#include "velto_core/segmentation/digit_cut.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <chrono>

#include "velto_base/logging/log.hpp"
#include "velto_base/text/utf8.hpp"
#include "velto_base/text/words.hpp"

namespace velto_core::segmentation {

namespace {
using velto_base::text::trim;
using velto_base::text::unicode_words;

// The first ten entries must stay in the order zero to nine: push_token_digits takes the index of
// a match as its digit.
constexpr std::array<std::string_view, 32> kNumberWords = {
    "zero",    "one",      "two",     "three",   "four",    "five",    "six",      "seven",
    "eight",   "nine",     "ten",     "eleven",  "twelve",  "thirteen", "fourteen", "fifteen",
    "sixteen", "seventeen", "eighteen", "nineteen", "twenty", "thirty",  "forty",    "fifty",
    "sixty",   "seventy",  "eighty",  "ninety",  "hundred", "thousand", "million",  "billion"};

bool is_alnum(UChar32 c) {
  // U8_NEXT yields a negative value for malformed UTF-8, which counts as punctuation here.
  if (c < 0) return false;
  if (u_isUAlphabetic(c)) return true;
  const auto t = u_charType(c);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool token_numeric(std::string_view token) {
  const std::string key = token_key(token);
  return is_number_word(key) || std::any_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only zero to nine, "oh" and written digits give values. "12" gives 1 and 2, while "twelve" and
// "twenty" give nothing, so the digit comparison does not see such words.
void push_token_digits(std::string_view key, std::vector<std::uint8_t>& out) {
  if (key == "oh") {
    out.push_back(0);
    return;
  }
  for (std::uint8_t i = 0; i < 10; ++i) {
    if (key == kNumberWords[i]) {
      out.push_back(i);
      return;
    }
  }
  for (char c : key) {
    if (c >= '0' && c <= '9') out.push_back(static_cast<std::uint8_t>(c - '0'));
  }
}

std::vector<std::uint8_t> token_digits(std::string_view text) {
  std::vector<std::uint8_t> out;
  for (auto tok : unicode_words(text)) push_token_digits(token_key(tok), out);
  return out;
}

std::string trimmed(std::string_view t) { return std::string(trim(t)); }

std::uint64_t ms_of(std::size_t samples) { return static_cast<std::uint64_t>(samples) * 1000 / kRate; }

std::uint64_t now_ms() {
  // A steady clock has no calendar meaning; only the difference of two readings is of use.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

void release_text(std::vector<std::string>& texts, std::string_view text) { texts.emplace_back(text); }
}  // namespace

// Strips everything before the first and after the last letter or digit, and lowers ASCII capitals
// only. Punctuation inside stays, so "(3.5)" becomes "3.5"; a token of punctuation alone gives an
// empty key.
std::string token_key(std::string_view token) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(token.data());
  const auto n = static_cast<std::int32_t>(token.size());
  std::int32_t first = -1;
  std::int32_t last_end = -1;
  std::int32_t i = 0;
  while (i < n) {
    // U8_NEXT moves i past the character, so its start is saved first and i afterwards is its
    // exclusive end.
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (is_alnum(c)) {
      if (first < 0) first = start;
      last_end = i;
    }
  }
  if (first < 0) return {};
  std::string key(token.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(last_end - first)));
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

bool is_number_word(std::string_view key) {
  return std::find(kNumberWords.begin(), kNumberWords.end(), key) != kNumberWords.end();
}

bool has_numeric_token(std::string_view text) {
  for (auto tok : unicode_words(text)) {
    if (token_numeric(tok)) return true;
  }
  return false;
}

// Looks for two forms of repetition in two passes: the same number word four times running, then
// the same digit character six times running. Any other token or character breaks the run, so "555
// 555" counts as two runs of three.
std::optional<std::string> detect_runaway_signature(std::string_view text) {
  std::size_t longest = 0;
  std::size_t run = 0;
  std::string previous;
  for (auto tok : unicode_words(text)) {
    std::string key = token_key(tok);
    if (is_number_word(key)) {
      run = (run > 0 && key == previous) ? run + 1 : 1;
      previous = std::move(key);
    } else {
      run = 0;
      previous.clear();
    }
    longest = std::max(longest, run);
  }
  if (longest >= 4) {
    return "a spoken-number word repeated " + std::to_string(longest) +
           "x consecutively (>= 4) -- the -prs digit-repetition runaway";
  }
  longest = 0;
  run = 0;
  char prev = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      run = (run > 0 && c == prev) ? run + 1 : 1;
      prev = c;
    } else {
      run = 0;
      prev = 0;
    }
    longest = std::max(longest, run);
  }
  if (longest >= 6) {
    return "a digit character repeated " + std::to_string(longest) +
           "x consecutively (>= 6) -- the digit-rendered form of the -prs repetition runaway";
  }
  return std::nullopt;
}

// Without a runaway this is the plain list of digits. With one, each run of five or more equal
// digits shrinks to two, so a merge is not asked to reproduce the repetition.
std::vector<std::uint8_t> digit_sequence(std::string_view text) {
  if (!detect_runaway_signature(text)) return token_digits(text);
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> stretch;
  auto close = [&] {
    std::size_t i = 0;
    while (i < stretch.size()) {
      std::size_t j = i;
      while (j < stretch.size() && stretch[j] == stretch[i]) ++j;
      // Five 5s become two, while four 5s stay four.
      const std::size_t keep = (j - i >= 5) ? 2 : j - i;
      out.insert(out.end(), keep, stretch[i]);
      i = j;
    }
    stretch.clear();
  };
  for (auto tok : unicode_words(text)) {
    std::vector<std::uint8_t> d;
    push_token_digits(token_key(tok), d);
    // A token without digits ends the stretch, so "5 5 5 and 5 5" is not taken for a run of five.
    if (d.empty()) {
      close();
    } else {
      stretch.insert(stretch.end(), d.begin(), d.end());
    }
  }
  close();
  return out;
}

// Accepts the merged text only if the digits of both originals survive in order and something was
// gained. A gain is a runaway in either original, more digits than before or, on the first attempt
// only, a number word on each side of the cut.
MergeDecision merge_gate(std::string_view a, std::string_view b, std::string_view m, bool retry) {
  if (trim(m).empty()) return MergeDecision::RejectedEmptyDecode;
  if (detect_runaway_signature(m)) return MergeDecision::RejectedRunaway;
  std::vector<std::uint8_t> expected = digit_sequence(a);
  const auto db = digit_sequence(b);
  expected.insert(expected.end(), db.begin(), db.end());
  const auto merged = token_digits(m);
  std::size_t k = 0;
  for (std::uint8_t d : merged) {
    // Matches the expected digits as a subsequence, so extra digits are allowed between them:
    // 5551234 is found within 55591234. A missing or reordered digit leaves k short of the end.
    if (k < expected.size() && expected[k] == d) ++k;
  }
  if (k < expected.size()) return MergeDecision::RejectedValueDropped;
  const auto wa = unicode_words(a);
  const auto wb = unicode_words(b);
  // "twenty" followed by "three" may be one number cut in two. Neither the digit count nor a
  // runaway would show that, so the position of the words counts as the gain.
  const bool straddle = !retry && !wa.empty() && !wb.empty() && is_number_word(token_key(wa.back())) &&
                        is_number_word(token_key(wb.front()));
  if (detect_runaway_signature(a) || detect_runaway_signature(b) || straddle || merged.size() > expected.size()) {
    return retry ? MergeDecision::AcceptedOnRetry : MergeDecision::Accepted;
  }
  return MergeDecision::RejectedNoImprovement;
}

// Releases text without a number at once and holds a segment that fits max_hold_ms whole. A longer
// one is cut between words: the head's text is released and the tail is held with its audio. Where
// no usable cut is found, the whole text is released and nothing is held.
void hold_segment(HeldWindow& w, SpeechSegment segment, const SegmentDecode& decode, std::vector<std::string>& texts) {
  const std::string& text = decode.transcript.text;
  if (!has_numeric_token(text)) {
    release_text(texts, text);
    return;
  }
  if (ms_of(segment.samples.size()) <= w.max_hold_ms) {
    w.held = HeldSegment{std::move(segment), text};
    return;
  }
  const auto& pieces = decode.transcript.pieces;
  std::string joined;
  for (const auto& p : pieces) joined += p.text;
  // The cut rebuilds head and tail from the pieces, so they must spell the transcript exactly, or
  // words would change or vanish.
  if (pieces.empty() || trimmed(joined) != trimmed(text)) {
    release_text(texts, text);
    return;
  }
  // Piece times are measured against the decoded audio, which may be shorter than the segment
  // after trimming.
  const std::uint64_t d = ms_of(decode.audio.size());
  auto tail_of = [&](std::vector<float> audio, std::string tail_text) {
    const std::uint64_t len = ms_of(audio.size());
    SpeechSegment held;
    held.samples = std::move(audio);
    held.end_ms = segment.end_ms;
    // Counts back from the segment's end: a tail of 9100 ms ending at 15000 starts at 5900. The
    // result stops at 0.
    held.start_ms = static_cast<std::uint32_t>(segment.end_ms > len ? segment.end_ms - len : 0);
    held.forced = segment.forced;
    w.held = HeldSegment{std::move(held), std::move(tail_text)};
  };
  // Trimming alone may bring a segment under the limit; then all its text is held and none
  // released.
  if (d <= w.max_hold_ms) {
    tail_of(decode.audio, trimmed(text));
    return;
  }
  struct Word {
    std::size_t first_token;
    std::int64_t time;
    std::string text;
  };
  std::vector<Word> words;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto& p = pieces[i];
    // A piece opens a new word when trimming moves its start, that is, when it begins with
    // whitespace. Other pieces continue the word before them.
    const bool starts = i == 0 || (!p.text.empty() && trim(p.text).data() != p.text.data());
    if (starts) words.push_back({i, p.start_ms, ""});
    words.back().text += trimmed(p.text);
  }
  // The cut that would leave exactly max_hold_ms of tail: 15000 ms of audio with a 10000 ms limit
  // gives 5000.
  const std::int64_t target = static_cast<std::int64_t>(d) - static_cast<std::int64_t>(w.max_hold_ms);
  std::optional<std::size_t> best_valid;
  std::int64_t best_valid_score = 0;
  std::optional<std::size_t> best_any;
  std::int64_t best_any_score = 0;
  // Boundary k lies before word k, so starting at 1 keeps at least one word in the head.
  for (std::size_t k = 1; k < words.size(); ++k) {
    const std::int64_t diff = words[k].time - target;
    // Doubling the distance leaves room for a tie-break of one: 500 ms early scores 1000 and 500
    // ms late scores 1001, so the earlier boundary wins.
    const std::int64_t score = 2 * std::abs(diff) + (diff > 0 ? 1 : 0);
    // A preferred cut lies within 3 s of the target and has no number on either side, since
    // cutting there could split the number anew.
    const bool valid = std::abs(diff) <= 3000 && !token_numeric(words[k - 1].text) && !token_numeric(words[k].text);
    if (valid && (!best_valid || score < best_valid_score)) {
      best_valid = k;
      best_valid_score = score;
    }
    if (!best_any || score < best_any_score) {
      best_any = k;
      best_any_score = score;
    }
  }
  std::optional<std::size_t> pick = best_valid;
  // The fallback may touch a number but must lie within 6 s of the target: 6000 ms late scores
  // 12001 and passes, 6001 ms early scores 12002 and fails.
  if (!pick && best_any && best_any_score < 12002) pick = best_any;
  if (!pick) {
    release_text(texts, text);
    return;
  }
  const std::size_t cut_token = words[*pick].first_token;
  std::string head;
  std::string tail;
  std::uint32_t head_end = 0;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i < cut_token) {
      head += pieces[i].text;
      head_end = std::max(head_end, pieces[i].end_ms);
    } else {
      tail += pieces[i].text;
    }
  }
  head = trimmed(head);
  tail = trimmed(tail);
  if (head.empty() || tail.empty()) {
    release_text(texts, text);
    return;
  }
  const std::int64_t t = words[*pick].time;
  // Cuts where the head's last word ends, but no later than the tail's first word and at most 120
  // ms before it. With that word at 6000, a head ending at 5900 cuts at 5900, and one ending at
  // 5700 cuts at 5880.
  const std::int64_t c = std::max<std::int64_t>(std::max<std::int64_t>(t - 120, 0), std::min<std::int64_t>(head_end, t));
  const std::size_t from = std::min(static_cast<std::size_t>(c) * kRate / 1000, decode.audio.size());
  release_text(texts, head);
  tail_of(std::vector<float>(decode.audio.begin() + static_cast<std::ptrdiff_t>(from), decode.audio.end()), tail);
}

std::vector<std::string> flush_held_window(HeldWindow& w) {
  std::vector<std::string> out;
  if (w.held) out.push_back(std::move(w.held->text));
  w.held.reset();
  return out;
}

// Takes the waiting segment out of the window and decides what becomes of it and of the current
// one. Released texts come back in spoken order, and merge_ms sums the time of the extra decodes.
// An engine error in either extra decode is returned to the caller.
std::expected<DigitStep, std::string> suppress_digit_cut(HeldWindow& w, SpeechSegment segment, SegmentDecode decode,
                                                         const DecodeContext& ctx, VadEngine& vad, std::uint32_t pad_ms,
                                                         std::optional<EngineIdentity>& identity) {
  DigitStep step;
  std::optional<HeldSegment> held = std::move(w.held);
  // Moving from an optional leaves it engaged, so it has to be emptied explicitly.
  w.held.reset();
  const std::string current_text = decode.transcript.text;
  // A merge needs numbers on both sides. The 20 s limit applies to the current segment and keeps
  // the joined decode bounded.
  if (held && ms_of(segment.samples.size()) <= 20000 && has_numeric_token(current_text)) {
    MergeAttempt attempt;
    attempt.held_text = held->text;
    attempt.current_text = current_text;
    attempt.merge_input_ms = ms_of(held->segment.samples.size() + segment.samples.size());
    std::vector<float> joined = held->segment.samples;
    joined.insert(joined.end(), segment.samples.begin(), segment.samples.end());
    // The first attempt gets 400 ms of silence in front, 6400 zero samples, and is not trimmed.
    std::vector<float> lead(kRate * 400 / 1000, 0.0f);
    lead.insert(lead.end(), joined.begin(), joined.end());
    const std::uint64_t t0 = now_ms();
    auto first = decode_raw(ctx, std::move(lead));
    step.merge_ms += now_ms() - t0;
    if (!first) return std::unexpected(first.error());
    if (auto id = first->identity()) identity = id;
    attempt.merged_text = first->transcript.text;
    // Built from the joined audio without the lead-in, so its length agrees with the times taken
    // from the two segments.
    SpeechSegment merged_segment{joined, held->segment.start_ms, segment.end_ms, segment.forced};
    MergeDecision decision = merge_gate(held->text, current_text, first->transcript.text, false);
    std::optional<SegmentDecode> accepted_decode;
    if (decision == MergeDecision::Accepted) {
      accepted_decode = std::move(*first);
      // The first attempt's decode audio carries its lead-in; the held segment keeps its own.
    } else {
      attempt.retried = true;
      const std::uint64_t t1 = now_ms();
      // The second attempt differs in its input: no lead-in, and edges trimmed by the detector.
      // Its gate is stricter as well, because number words meeting at the cut no longer count as a
      // gain.
      auto retry = decode_segment(ctx, vad, kRate, merged_segment.samples, pad_ms);
      step.merge_ms += now_ms() - t1;
      if (!retry) return std::unexpected(retry.error());
      if (auto id = retry->identity()) identity = id;
      const MergeDecision second = merge_gate(held->text, current_text, retry->transcript.text, true);
      if (second == MergeDecision::AcceptedOnRetry) {
        decision = second;
        attempt.merged_text = retry->transcript.text;
        accepted_decode = std::move(*retry);
      } else if (second == MergeDecision::RejectedValueDropped) {
        decision = second;
      }
    }
    attempt.decision = decision;
    const std::uint64_t input_ms = attempt.merge_input_ms;
    if (accepted_decode) {
      const bool runaway = detect_runaway_signature(held->text).has_value() ||
                           detect_runaway_signature(current_text).has_value();
      velto_base::logging::debug("velto_core::segmentation",
                                 "digit-aware cut suppression: bounded merge decode accepted, replacing the held "
                                 "window's text and the current segment's text",
                                 {{"runaway_signature", runaway}, {"merge_input_ms", input_ms}});
      step.attempt = std::move(attempt);
      // The merged segment goes back into the window, so a number spread over three segments can
      // be joined step by step. Returning here keeps the current text from being added a second
      // time.
      hold_segment(w, std::move(merged_segment), *accepted_decode, step.released);
      return step;
    }
    velto_base::logging::debug("velto_core::segmentation",
                               "digit-aware cut suppression: merge attempted but not accepted (value-aware gate); "
                               "keeping both original texts",
                               {{"merge_input_ms", input_ms}});
    step.attempt = std::move(attempt);
    // Released before the current segment is handled, which keeps the texts in spoken order.
    release_text(step.released, held->text);
  } else if (held) {
    release_text(step.released, held->text);
  }
  if (has_numeric_token(current_text)) {
    // After a rejected merge the current segment takes the free place and may still be joined with
    // the next one.
    hold_segment(w, std::move(segment), decode, step.released);
  } else {
    release_text(step.released, current_text);
  }
  return step;
}

}  // namespace velto_core::segmentation
