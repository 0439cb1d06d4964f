#include "velto_core/normalize/detect.hpp"
#include "velto_core/normalize/word_set.hpp"

#include <algorithm>

#include "itn/en/electronic.hpp"
#include "itn/text.hpp"

namespace velto_core::normalize::detect {
namespace {

namespace text = itn::text;

bool is_leading_strip(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'(' || c == U'[' || c == U'{' || c == U'\u00A1' || c == U'\u2018' ||
         c == U'\u201C';
}

bool is_trailing_strip(char32_t c) {
  return c == U'!' || c == U'"' || c == U'\'' || c == U')' || c == U',' || c == U'.' || c == U':' || c == U';' ||
         c == U'?' || c == U']' || c == U'}' || c == U'\u2013' || c == U'\u2014' || c == U'\u2019' || c == U'\u201D';
}

std::optional<std::uint8_t> spoken_digit(std::string_view w) {
  if (in(w, {"zero", "oh", "o", "nought"})) return 0;
  static constexpr std::string_view kDigits[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  for (std::uint8_t i = 0; i < 9; ++i) {
    if (w == kDigits[i]) return static_cast<std::uint8_t>(i + 1);
  }
  return std::nullopt;
}

bool is_group_separator(std::string_view w) { return w == "hyphen" || w == "dash"; }

bool is_digit_repeat(std::string_view w) { return w == "double" || w == "triple"; }

std::optional<Meridiem> meridiem_word(std::string_view w) {
  if (in(w, {"am", "a.m", "a.m."})) return Meridiem::Am;
  if (in(w, {"pm", "p.m", "p.m."})) return Meridiem::Pm;
  return std::nullopt;
}

bool is_email_cue(std::string_view w) {
  static const WordSet kWords{"to", "at", "cc", "bcc", "mail", "from", "email", "emails", "emailed", "contact"};
  return kWords.contains(w);
}

bool is_tld(std::string_view w) { return itn::en::electronic::is_top_level_domain(w); }

bool is_time_context_before(std::string_view w) {
  static const WordSet kWords{"at", "by", "till", "from", "ends", "meet", "about", "until", "after", "since", "around", "before",
                "leaves", "begins", "starts", "departs", "arrives", "starting"};
  return kWords.contains(w);
}

bool is_time_context_after(std::string_view w) {
  static const WordSet kWords{"utc", "gmt", "night", "today", "sharp", "hours", "local", "morning", "evening", "tonight",
                "onwards", "tomorrow", "afternoon"};
  return kWords.contains(w);
}

// Electronic addresses.

bool is_label_token(const SpokenToken& t) {
  return !t.text.empty() && text::all_ascii_alnum(t.text) && t.text != "at" && t.text != "slash" && t.text != "dot";
}

bool is_written_domain(std::string_view w) {
  const std::size_t dot = w.rfind('.');
  if (dot == std::string_view::npos || w.find('.') == 0) return false;
  if (!is_tld(w.substr(dot + 1))) return false;
  const std::string_view head = w.substr(0, dot);
  return std::all_of(head.begin(), head.end(), [](char c) { return text::is_ascii_alnum(c) || c == '-' || c == '.'; });
}

bool is_spelled_piece(const SpokenToken& t) { return t.text.size() == 1 && text::is_ascii_alnum(t.text[0]); }

// A label at q followed by the token dot: one token, or a spelled run of single letters or
// digits read whole (w w w, a b c), or two words where the label's start is fixed (right
// after at or after a dot). A free-standing two-word label would take in the word before
// any address (visit google dot com).
std::optional<std::size_t> label_dot(const std::vector<SpokenToken>& tokens, std::size_t q, bool fixed_start) {
  const std::size_t n = tokens.size();
  if (q >= n || !is_label_token(tokens[q])) return std::nullopt;
  if (q + 1 < n && tokens[q + 1].text == "dot") return q + 1;
  if (is_spelled_piece(tokens[q])) {
    std::size_t r = q;
    while (r < n && is_spelled_piece(tokens[r]) && !flagged(tokens[r])) ++r;
    if (r > q + 1 && r < n && tokens[r].text == "dot") return r;
  }
  if (fixed_start && q + 2 < n && !flagged(tokens[q]) && is_label_token(tokens[q + 1]) && tokens[q + 2].text == "dot") {
    return q + 2;
  }
  return std::nullopt;
}

// The end of a domain starting at p, written as one token or spoken label by label.
std::optional<std::size_t> domain_end(const std::vector<SpokenToken>& tokens, std::size_t p, bool fixed_start) {
  const std::size_t n = tokens.size();
  if (p >= n) return std::nullopt;
  if (is_written_domain(tokens[p].text)) return p + 1;
  std::size_t q = p;
  bool first = true;
  while (true) {
    const auto dot = label_dot(tokens, q, fixed_start || !first);
    if (!dot) return std::nullopt;
    first = false;
    const std::size_t after = *dot + 1;
    if (after >= n) return std::nullopt;
    if (is_tld(tokens[after].text)) return after + 1;
    // Letters spelled one by one are a top-level domain only when all of them make one
    // ("c o"), never the start of a longer spelled name ("c o m d a i l y dot com").
    if (is_spelled_piece(tokens[after])) {
      std::string run;
      std::size_t r = after;
      while (r < n && is_spelled_piece(tokens[r])) {
        run += tokens[r++].text;
        if (flagged(tokens[r - 1])) break;
      }
      if (r > after + 1 && is_tld(run)) return r;
    }
    q = after;
  }
}

// "at sign" is the spoken name of the @, not a domain label; such an address is left as
// spoken rather than read with "sign" glued into its host.
bool after_at_sign(const std::vector<SpokenToken>& tokens, std::size_t p) {
  return p >= 2 && p - 1 < tokens.size() && tokens[p - 1].text == "sign" && tokens[p - 2].text == "at" && !flagged(tokens[p - 2]);
}

std::optional<SpokenSpan> electronic(const std::vector<SpokenToken>& tokens, std::size_t t,
                                     const NormalizeOptions& options) {
  const std::size_t n = tokens.size();
  const auto local_ok = [&](const SpokenToken& tok) {
    return !tok.text.empty() && text::all_ascii_alnum(tok.text) && tok.text != "at" && !flagged(tok);
  };
  // The local part: one token, a spelled run of single letters and digits, or such labels
  // joined by dot (mark dot jones), so that an address is never read from its middle.
  std::size_t at = t + 1;
  if (is_spelled_piece(tokens[t])) {
    while (at < n && is_spelled_piece(tokens[at]) && local_ok(tokens[at - 1])) ++at;
  }
  while (at + 1 < n && tokens[at].text == "dot" && local_ok(tokens[at - 1]) && !flagged(tokens[at]) &&
         local_ok(tokens[at + 1]) && tokens[at + 1].text != "dot") {
    at += 2;
    while (at < n && is_spelled_piece(tokens[at - 1]) && is_spelled_piece(tokens[at]) && local_ok(tokens[at - 1])) ++at;
  }
  const bool email = at < n && tokens[at].text == "at" && local_ok(tokens[t]) && local_ok(tokens[at - 1]) &&
                     (options.email_without_cue || (t > 0 && is_email_cue(tokens[t - 1].text)));
  const std::size_t domain_start = email ? at + 1 : t;
  if (after_at_sign(tokens, domain_start + 1) || after_at_sign(tokens, domain_start)) return std::nullopt;
  // A spelled letter just before a web name may be the name's own first letter ("g mail dot
  // com"): reading the address without it would write another, real domain, so it stays as
  // spoken. "a" and "i" are words of their own.
  if (!email && t > 0 && is_spelled_piece(tokens[t - 1]) && !flagged(tokens[t - 1]) && tokens[t - 1].text != "a" &&
      tokens[t - 1].text != "i") {
    return std::nullopt;
  }
  const auto end = domain_end(tokens, domain_start, email);
  if (!end) return std::nullopt;
  std::size_t e = *end;
  bool path = false;
  while (e + 1 < n && tokens[e].text == "slash" && !tokens[e].sentence_break && !flagged(tokens[e - 1]) &&
         !tokens[e + 1].text.empty() && text::all_ascii_alnum(tokens[e + 1].text)) {
    e += 2;
    path = true;
    while (e < n && number_word_value(tokens[e].text) && !flagged(tokens[e - 1])) ++e;
  }
  if (email && !(path && options.email_without_cue)) {
    return SpokenSpan{rule::kElectronicEmail, t, e, EditCategory::Electronic, ElectronicValue{}};
  }
  return SpokenSpan{rule::kElectronicUrl, domain_start, e, EditCategory::Electronic, ElectronicValue{}};
}

// Digit runs.

std::optional<SpokenSpan> digit_run(const std::vector<SpokenToken>& tokens, std::size_t t) {
  const std::size_t n = tokens.size();
  DigitsValue value;
  std::size_t group = 0;
  std::size_t stretch = 0;
  std::size_t longest_stretch = 0;
  std::size_t end = t;  // after the last token that gave digits
  std::vector<std::string_view> words;
  const auto close_group = [&] {
    if (group > 0) value.groups.push_back(group);
    group = 0;
  };
  for (std::size_t i = t; i < n && !tokens[i].quoted; ++i) {
    const SpokenToken& tok = tokens[i];
    // "double seven", "triple oh": the digit as often as said, within the group.
    const std::size_t times = is_digit_repeat(tok.text) ? (tok.text == "double" ? 2 : 3) : 0;
    const auto repeated = times && i + 1 < n && !flagged(tok) && !tokens[i + 1].quoted
                              ? spoken_digit(tokens[i + 1].text)
                              : std::nullopt;
    if (repeated) {
      value.digits.append(times, static_cast<char>('0' + *repeated));
      group += times;
      stretch += times;
      longest_stretch = std::max(longest_stretch, stretch);
      words.push_back(tok.text);
      ++i;
      end = i + 1;
    } else if (const auto d = spoken_digit(tok.text)) {
      value.digits.push_back(static_cast<char>('0' + *d));
      ++group;
      ++stretch;
      longest_stretch = std::max(longest_stretch, stretch);
      end = i + 1;
    } else if (is_group_separator(tok.text)) {
      if (group == 0) break;
      close_group();
    } else if (!tok.text.empty() && text::all_ascii_digits(tok.text) && !value.digits.empty() &&
               value.digits.size() <= 6 && tok.text.size() <= 6) {
      value.digits += tok.text;
      group += tok.text.size();
      value.mixed = true;
      stretch = 0;
      end = i + 1;
    } else {
      break;
    }
    const SpokenToken& last = tokens[i];
    words.push_back(last.text);
    if (last.sentence_break) break;
    if (last.comma_after) {
      close_group();
      if (i + 1 >= n || !(spoken_digit(tokens[i + 1].text) || is_group_separator(tokens[i + 1].text) ||
                          is_digit_repeat(tokens[i + 1].text))) {
        break;
      }
    }
  }
  close_group();
  if (value.digits.empty()) return std::nullopt;
  if (value.mixed && longest_stretch < 3) return std::nullopt;
  const bool head_noun = t > 0 && is_head_noun(tokens[t - 1].text);
  const std::size_t minimum = value.mixed ? 7 : head_noun ? 2 : 7;
  if (value.digits.size() < minimum) return std::nullopt;
  words.resize(std::min(words.size(), end - t));
  if (parse_cardinal_words(words).complete) return std::nullopt;
  std::string_view id = rule::kDigitsLongRun;
  if (value.mixed) id = rule::kDigitsMixedRun;
  else if (value.groups.size() >= 2) id = rule::kDigitsSpeakerGrouped;
  else if (head_noun) id = rule::kDigitsHeadNounLicensed;
  return SpokenSpan{id, t, end, EditCategory::Digits, value};
}

// Times.

std::optional<std::uint64_t> hour_value(const SpokenToken& tok) {
  const auto v = number_word_value(tok.text);
  if (!v || *v > 12 || *v < 1) return std::nullopt;
  return v;
}

// An optional meridiem word at i joins the span; returns the new end. A comma before it
// is the speaker's pause ("three, pm"); a full stop ends the time, since the next sentence
// may start with the same letters ("PM Smith said").
std::size_t take_meridiem(const std::vector<SpokenToken>& tokens, std::size_t i, TimeValue& value) {
  if (i < tokens.size() && i > 0 && !tokens[i - 1].sentence_break) {
    if (const auto m = meridiem_word(tokens[i].text)) {
      value.meridiem = *m;
      return i + 1;
    }
  }
  return i;
}

std::optional<SpokenSpan> relative_time(const std::vector<SpokenToken>& tokens, std::size_t t, bool two_words) {
  const std::size_t n = tokens.size();
  const std::size_t count_words = two_words ? 2 : 1;
  if (t + count_words + 1 >= n) return std::nullopt;
  std::uint8_t minutes = 0;
  if (!two_words) {
    const std::string_view w = tokens[t].text;
    if (w == "ten") minutes = 10;
    else if (w == "five") minutes = 5;
    else if (w == "half") minutes = 30;
    else if (w == "twenty") minutes = 20;
    else if (w == "quarter") minutes = 15;
    else return std::nullopt;
    if (tokens[t].sentence_break) return std::nullopt;
  } else {
    const std::string_view a = tokens[t].text;
    const std::string_view b = tokens[t + 1].text;
    if (a == "a" && b == "quarter") minutes = 15;
    else if (a == "twenty" && b == "five") minutes = 25;
    else return std::nullopt;
    if (tokens[t].sentence_break || tokens[t + 1].sentence_break) return std::nullopt;
  }
  const std::string_view direction = tokens[t + count_words].text;
  if (direction != "past" && direction != "to") return std::nullopt;
  const std::size_t hour_at = t + count_words + 1;
  const auto hour = hour_value(tokens[hour_at]);
  if (!hour) return std::nullopt;
  TimeValue value;
  if (direction == "past") {
    value.hour = static_cast<std::uint8_t>(*hour);
    value.minute = minutes;
  } else {
    value.hour = static_cast<std::uint8_t>(*hour == 1 ? 12 : *hour - 1);
    value.minute = static_cast<std::uint8_t>(60 - minutes);
  }
  const std::size_t end = take_meridiem(tokens, hour_at + 1, value);
  // "five to ten" with words after it is as often a range of counts ("five to ten people")
  // as a time; without a meridiem or a time context it stays as spoken. Said alone or at the
  // end of a sentence it is the time.
  const bool counted_minutes = tokens[t].text != "quarter" && tokens[t].text != "half" && tokens[t].text != "a";
  if (direction == "to" && counted_minutes && end == hour_at + 1 && end < n && !flagged(tokens[hour_at])) {
    bool context = t > 0 && tokens[t - 1].text != "from" && is_time_context_before(tokens[t - 1].text);
    for (std::size_t k = end; k < std::min(end + 3, n) && !context; ++k) context = is_time_context_after(tokens[k].text);
    if (!context) return std::nullopt;
  }
  return SpokenSpan{rule::kTimeRelative, t, end, EditCategory::Time, value};
}

std::optional<SpokenSpan> clock_time(const std::vector<SpokenToken>& tokens, std::size_t t) {
  const std::size_t n = tokens.size();
  std::size_t h = t;
  bool zero_prefixed = false;
  if (in(tokens[t].text, {"o", "oh", "zero"}) && t + 1 < n) {
    const auto v = number_word_value(tokens[t + 1].text);
    if (v && *v <= 9) {
      h = t + 1;
      zero_prefixed = true;
    }
  }
  const auto hour = number_word_value(tokens[h].text);
  if (!hour || *hour > 20 || (*hour == 0 && !zero_prefixed)) return std::nullopt;
  const SpokenToken& hour_tok = tokens[h];
  if (hour_tok.sentence_break || h + 1 >= n) return std::nullopt;
  const std::string_view next = tokens[h + 1].text;
  TimeValue value;
  value.hour = static_cast<std::uint8_t>(*hour);
  if (next == "hundred") {
    std::size_t end = h + 2;
    // Across a full stop "hours" starts the next sentence ("Hours later, ...").
    const bool hours = end < n && !tokens[h + 1].sentence_break && tokens[end].text == "hours";
    if (hours) ++end;
    if (!zero_prefixed && !hours && *hour < 13) return std::nullopt;
    value.meridiem = Meridiem::TwentyFourHour;
    return SpokenSpan{rule::kTimeMilitary, t, end, EditCategory::Time, value};
  }
  if ((next == "o'clock" || next == "oclock") && *hour >= 1 && *hour <= 12) {
    const std::size_t end = take_meridiem(tokens, h + 2, value);
    return SpokenSpan{rule::kTimeOclock, t, end, EditCategory::Time, value};
  }
  if (const auto m = meridiem_word(next); m && *hour >= 1 && *hour <= 12) {
    value.meridiem = *m;
    return SpokenSpan{rule::kTimeHourMeridiem, t, h + 2, EditCategory::Time, value};
  }
  if (hour_tok.comma_after) return std::nullopt;
  std::size_t end = h + 1;
  std::uint64_t minute = 0;
  if (in(next, {"twenty", "thirty", "forty", "fourty", "fifty"})) {
    minute = *number_word_value(next);
    ++end;
    if (end < n && !tokens[h + 1].sentence_break) {
      if (const auto u = number_word_value(tokens[end].text); u && *u >= 1 && *u <= 9) {
        minute += *u;
        ++end;
      }
    }
  } else if (const auto v = number_word_value(next); v && *v >= 10 && *v <= 19) {
    minute = *v;
    ++end;
  } else {
    return std::nullopt;
  }
  if (minute >= 60) return std::nullopt;
  value.minute = static_cast<std::uint8_t>(minute);
  const std::size_t before_meridiem = end;
  end = take_meridiem(tokens, end, value);
  if (end == before_meridiem) {
    if (zero_prefixed) {
      value.meridiem = Meridiem::TwentyFourHour;
    } else {
      bool context = t > 0 && is_time_context_before(tokens[t - 1].text);
      for (std::size_t k = end; k < std::min(end + 3, n) && !context; ++k) {
        context = is_time_context_after(tokens[k].text);
      }
      if (!context) return std::nullopt;
      value.meridiem = *hour <= 12 ? Meridiem::Unknown : Meridiem::TwentyFourHour;
    }
  }
  return SpokenSpan{zero_prefixed ? rule::kTimeZeroPadded : rule::kTimeHourMinute, t, end, EditCategory::Time, value};
}

}  // namespace

std::vector<SpokenToken> tokenize_spoken(std::string_view s) {
  std::vector<SpokenToken> tokens;
  bool odd = false;
  const auto chunks = text::split_words(s);
  for (std::string_view chunk : chunks) {
    const std::size_t chunk_start = static_cast<std::size_t>(chunk.data() - s.data());
    std::size_t b = 0;
    bool lead_flip = odd;
    while (b < chunk.size()) {
      std::size_t len = 1;
      const char32_t c = text::code_point_at(chunk, b, &len);
      if (!is_leading_strip(c)) break;
      if (c == U'"') lead_flip = !lead_flip;
      b += len;
    }
    std::size_t e = chunk.size();
    bool sentence_break = false;
    bool comma_after = false;
    while (e > b) {
      std::size_t start = e - 1;
      const char32_t c = text::code_point_before(chunk, e, &start);
      if (!is_trailing_strip(c)) break;
      if (c == U',') comma_after = true;
      if (c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U';' || c == U'\u2013' || c == U'\u2014') {
        sentence_break = true;
      }
      e = start;
    }
    const bool quoted = lead_flip;
    // Parity after the chunk: every quotation mark in it flips it once.
    odd = lead_flip;
    for (char c : chunk.substr(b)) {
      if (c == '"') odd = !odd;
    }
    const std::string_view core = chunk.substr(b, e - b);
    std::size_t piece_start = 0;
    const std::size_t first_token = tokens.size();
    while (piece_start <= core.size()) {
      std::size_t dash = core.find('-', piece_start);
      if (dash == std::string_view::npos) dash = core.size();
      const std::string_view piece = core.substr(piece_start, dash - piece_start);
      if (!piece.empty()) {
        SpokenToken tok;
        tok.text = text::lower(piece);
        tok.start = chunk_start + b + piece_start;
        tok.end = tok.start + piece.size();
        tok.has_digit = std::any_of(piece.begin(), piece.end(), text::is_ascii_digit);
        tok.quoted = quoted;
        tokens.push_back(std::move(tok));
      }
      piece_start = dash + 1;
    }
    // Only the chunk's last piece carries the punctuation after it, and only when that
    // piece is not empty (a core ending in a hyphen carries nothing).
    if (tokens.size() > first_token && !core.empty() && core.back() != '-') {
      tokens.back().sentence_break = sentence_break;
      tokens.back().comma_after = comma_after;
    }
  }
  return tokens;
}

std::vector<SpokenSpan> detect_spoken_forms(const std::vector<SpokenToken>& tokens, const NormalizeOptions& options) {
  std::vector<SpokenSpan> spans;
  const std::size_t n = tokens.size();
  std::size_t t = 0;
  while (t < n) {
    if (tokens[t].quoted) {
      ++t;
      continue;
    }
    std::optional<SpokenSpan> found = electronic(tokens, t, options);
    if (!found) found = digit_run(tokens, t);
    std::optional<SpokenSpan> time;
    if (!found && t + 2 < n) time = relative_time(tokens, t, false);
    if (!found && !time && t + 3 < n) time = relative_time(tokens, t, true);
    if (!found && !time) time = clock_time(tokens, t);
    // A time followed by a unit is a number with that unit ("fifteen hundred dollars"); a
    // unit word after a full stop belongs to the next sentence.
    if (time && !tokens[time->end_token - 1].sentence_break && starts_unit_expression(tokens, time->end_token)) {
      time.reset();
    }
    if (!found) found = std::move(time);
    if (!found) found = number_phrase_candidate(tokens, t, options);
    if (found) {
      t = found->end_token;
      spans.push_back(std::move(*found));
      continue;
    }
    t = std::max(t + 1, number_run_end(tokens, t));
  }
  return spans;
}

}  // namespace velto_core::normalize::detect
