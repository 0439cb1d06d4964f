/*
 * Writes a spoken clock time as two-digit hours and minutes. parse_time works from the end of the
 * phrase: it cuts off a time zone, then a part of the day, stores both in a Clock, and hands the
 * remaining words to patterns. That tries the forms with "past", "o'clock" and "to" before the
 * plain hour and minutes. The lowercase text is used for matching and a typed copy is cut in step
 * with it, so that capitals can still be looked up.
 */
#include "itn/en/time.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"

namespace itn::en::time {
namespace {

using text::Int;

std::optional<Int> card(std::string_view s) { return cardinal::parse_cardinal_words(s); }

struct Clock {
  std::string meridiem;  // empty without one
  std::string zone;      // empty without one
  // Readings that could just as well be ordinary numbers are accepted only when this holds.
  bool qualified() const { return !meridiem.empty() || !zone.empty(); }
};

std::optional<Int> hour_word(std::string_view w) {
  static constexpr std::string_view kHours[] = {"one", "two",   "three", "four",  "five",   "six",
                                                "seven", "eight", "nine", "ten", "eleven", "twelve"};
  for (std::size_t i = 0; i < 12; ++i) {
    if (w == kHours[i]) return static_cast<Int>(i + 1);
  }
  return std::nullopt;
}

std::optional<std::string> clock(Int h, Int m, const Clock& c) { return format_clock(h, m, c.meridiem, c.zone); }

std::optional<std::string> hour_before(Int h, Int minutes_to, const Clock& c) {
  const auto m = text::checked_sub(60, minutes_to);
  if (!m) return std::nullopt;
  // The hour before 1 is 12: "quarter to one" gives 60 - 15 = 45 minutes and "12:45".
  return clock(h == 1 ? 12 : h - 1, *m, c);
}

std::optional<std::string> hour_and_minutes(std::string_view clock_words, const Clock& c) {
  const auto words = text::split_words(clock_words);
  if (words.empty()) return std::nullopt;
  if (words.size() == 1) {
    // A lone number is a time only with a zone or a part of the day: "five pm" gives "05:00 p.m.",
    // "five" gives nothing.
    if (!c.qualified()) return std::nullopt;
    const auto h = card(words[0]);
    if (!h || *h < 1 || *h > 24) return std::nullopt;
    return clock(*h, 0, c);
  }
  const auto h = hour_word(words[0]);
  if (!h) return std::nullopt;
  std::optional<Int> m;
  if (words.size() == 2) {
    m = card(words[1]);
    if (m && (*m < 0 || *m > 59)) m.reset();
  } else if (words.size() == 3 && (words[1] == "o" || words[1] == "oh")) {
    m = card(words[2]);
    // "two forty five" gives "02:45". The tens word stops at 50 and the last word must be a digit
    // other than zero.
    if (m && *m > 9) m.reset();
  } else if (words.size() == 3 && cardinal::tens_word(words[1]) && *cardinal::tens_word(words[1]) <= 50 &&
             cardinal::digit_word_value(words[2]) && words[2] != "o" && words[2] != "oh" && words[2] != "zero") {
    m = card(text::join(words, 1));
    if (m && *m > 59) m.reset();
  }
  if (!m) return std::nullopt;
  // Without a qualifier, "ten thirty" gives nothing, while "ten oh five" and "two thirty" are
  // still read.
  if (!c.qualified() && *h >= 10 && *m >= 10) return std::nullopt;
  return clock(*h, *m, c);
}

std::optional<std::string> patterns(std::string_view cw, std::string_view typed_clock, const Clock& c) {
  const std::string_view quarter_past = "quarter past ";
  const std::string_view half_past = "half past ";
  bool skip_to_oclock = false;
  if (cw.size() >= 13 && cw.starts_with(quarter_past)) {
    if (auto h = card(text::strip_prefix_all(cw, quarter_past))) return clock(*h, 15, c);
    skip_to_oclock = true;
  }
  if (!skip_to_oclock && cw.size() >= 10 && cw.starts_with(half_past)) {
    if (auto h = card(text::strip_prefix_all(cw, half_past))) return clock(*h, 30, c);
  }
  if ((cw.size() >= 8 && cw.ends_with(" o'clock")) || (cw.size() >= 7 && cw.ends_with(" oclock"))) {
    const auto rest = text::strip_suffix_all(text::strip_suffix_all(cw, " o'clock"), " oclock");
    if (auto h = card(rest)) return clock(*h, 0, c);
  }
  const std::string_view quarter_to = "quarter to ";
  // Handled ahead of the general " to " form, where the text before "to" has to contain a number.
  if (cw.size() >= 11 && cw.starts_with(quarter_to)) {
    if (auto h = card(text::strip_prefix_all(cw, quarter_to))) return hour_before(*h, 15, c);
    return hour_and_minutes(cw, c);
  }
  if (text::contains(cw, " to ")) {
    const auto parts = text::split_on(cw, " to ");
    if (parts.size() == 2) {
      std::string_view minute_text = parts[0];
      // The unit is optional: "ten minutes to six" and "ten to six" both give "05:50".
      for (std::string_view unit : {" min", " mins", " minute", " minutes"}) {
        minute_text = text::strip_suffix_all(minute_text, unit);
      }
      if (const auto h = card(parts[1])) {
        if (const auto m = card(minute_text)) return hour_before(*h, *m, c);
        // Here the text before "to" is more than a number. Its last word is taken as the minutes
        // and the words before it are kept as typed: "Meet at ten to six pm" gives "Meet at 05:50
        // p.m."
        if (c.qualified()) {
          const auto minute_words = text::split_words(minute_text);
          if (minute_words.size() >= 2) {
            const auto m = card(minute_words.back());
            const auto typed_words = text::split_words(typed_clock);
            if (m && *h >= 1 && *h <= 24 && *m >= 1 && *m <= 59 && typed_words.size() >= minute_words.size()) {
              const auto written = hour_before(*h, *m, c);
              if (written) return text::join(typed_words, 0, minute_words.size() - 1) + " " + *written;
            }
          }
        }
      }
    }
  }
  return hour_and_minutes(cw, c);
}

}  // namespace

// Writes the hour as given, with no range check and no change between 12 and 24 hours; the part of
// the day goes before the zone.
std::string format_clock(Int hour, Int minute, std::string_view meridiem, std::string_view zone) {
  std::string out = text::to_decimal_padded(hour, 2) + ":" + text::to_decimal_padded(minute, 2);
  if (!meridiem.empty()) {
    out.push_back(' ');
    out += meridiem;
  }
  if (!zone.empty()) {
    out.push_back(' ');
    out += zone;
  }
  return out;
}

std::optional<std::string> parse_time(std::string_view phrase) {
  std::string_view t = text::trim(phrase);
  const std::string lowered = text::lower(t);
  // rest and the views cut from it point into lowered, which must live until patterns returns.
  std::string_view rest = lowered;
  Clock c;
  static constexpr std::string_view kZones[] = {"g m t", "gmt", "e s t", "est", "p s t",
                                                "pst",   "c s t", "cst", "m s t", "mst"};
  // The zone goes first because it is spoken last: in "five pm est" the " pm" stands at the end
  // only after "est" is cut.
  for (std::string_view zone : kZones) {
    const bool spaced = zone.size() == 5;
    if (rest.size() < (spaced ? 5u : 3u) || !rest.ends_with(zone)) continue;
    const auto typed = text::typed_tail(t, zone);
    if (!typed) return std::nullopt;
    for (char ch : *typed) {
      // Spaces are dropped and capitals kept, so "E S T" becomes "EST".
      if (ch != ' ') c.zone.push_back(ch);
    }
    t = text::trim(t.substr(0, t.size() - typed->size()));
    rest = text::trim(rest.substr(0, rest.size() - zone.size()));
    break;
  }
  struct Meridiem {
    std::string_view suffix;
    bool morning;
    bool letters;
  };
  // The leading space keeps a word that merely ends in "am" from matching.
  static constexpr Meridiem kMeridiems[] = {
      {" a m", true, true},          {" am", true, true},          {" p m", false, true},
      {" pm", false, true},          {" in the morning", true, false}, {" in the afternoon", false, false},
      {" in the evening", false, false},
  };
  std::string_view clock_words = rest;
  std::string_view typed_clock = t;
  if (rest.size() > 3) {
    for (const auto& m : kMeridiems) {
      if (!rest.ends_with(m.suffix)) continue;
      const auto token = text::typed_tail(t, m.suffix);
      if (!token) return std::nullopt;
      // Capitals count for the letter forms only: "PM" gives "P.M.", but "IN THE MORNING" still
      // gives "a.m."
      const bool upper = m.letters && text::all_letters_upper(*token);
      if (upper) {
        c.meridiem = m.morning ? "A.M." : "P.M.";
      } else {
        c.meridiem = m.morning ? "a.m." : "p.m.";
      }
      clock_words = text::trim(rest.substr(0, rest.size() - m.suffix.size()));
      typed_clock = text::trim(t.substr(0, t.size() - token->size()));
      break;
    }
  }
  return patterns(clock_words, typed_clock, c);
}

}  // namespace itn::en::time
