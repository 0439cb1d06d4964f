/*
 * Writes spoken dates as digits by trying one reader after another on the trimmed, lowercased
 * phrase. The first reader that gives a result wins, and one that gives nothing hands the phrase
 * to the next, so the order in parse_date decides how an ambiguous phrase is read. Most readers
 * leave the year to parse_year, while eras and decades work out their own numbers. The words as
 * typed travel beside the lowercase ones only so that a month keeps the speaker's capitals.
 */
#include "itn/en/date.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/en/ordinal.hpp"

namespace itn::en::date {
namespace {

using text::Int;

std::optional<Int> card(std::string_view s) { return cardinal::parse_cardinal_words(s); }

// Gives the century an opening word stands for, "nineteen" being 1900. An exact match is needed,
// and callers also use a hit as the sign that a year pair may follow.
std::optional<Int> year_prefix_base(std::string_view w) {
  static constexpr std::pair<std::string_view, int> kPrefixes[] = {
      {"eleven", 1100},  {"twelve", 1200},    {"thirteen", 1300}, {"fourteen", 1400}, {"fifteen", 1500},
      {"sixteen", 1600}, {"seventeen", 1700}, {"eighteen", 1800}, {"nineteen", 1900}, {"twenty", 2000},
  };
  for (const auto& [word, base] : kPrefixes) {
    if (w == word) return base;
  }
  return std::nullopt;
}

// Second words that let a two-word phrase stand alone as a year. Single digits are left out
// because parse_year would take "twenty five" as 2000 + 5.
bool two_word_year_second(std::string_view w) {
  static constexpr std::string_view kWords[] = {
      "ten",    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
      "nineteen", "twenty", "thirty", "forty",  "fifty",    "sixty",   "seventy", "eighty",    "ninety"};
  for (auto k : kWords) {
    if (w == k) return true;
  }
  return false;
}

// Matches the end of the text and points word at the table entry, so the caller can cut off
// exactly that many characters. On failure word is left untouched.
std::optional<Int> decade_value(std::string_view l, std::string_view* word) {
  static constexpr std::pair<std::string_view, int> kDecades[] = {
      {"twenties", 20}, {"thirties", 30}, {"forties", 40},  {"fifties", 50},
      {"sixties", 60},  {"seventies", 70}, {"eighties", 80}, {"nineties", 90},
  };
  for (const auto& [w, v] : kDecades) {
    if (l.ends_with(w)) {
      *word = w;
      return v;
    }
  }
  return std::nullopt;
}

// Gives the leading digits of a decade rather than a year: "twenty one" is 21, which decade joins
// with 30 to make "2130s".
std::optional<Int> century_value(std::string_view head) {
  if (head == "twenty one") return 21;
  static constexpr std::pair<std::string_view, int> kCenturies[] = {
      {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14}, {"fifteen", 15},
      {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19}, {"twenty", 20},
  };
  for (const auto& [w, v] : kCenturies) {
    if (head == w) return v;
  }
  return std::nullopt;
}

std::string ordinal_digits(const std::string& ordinal) {
  std::string digits;
  for (char c : ordinal) {
    if (text::is_ascii_digit(c)) digits.push_back(c);
  }
  return digits;
}

std::optional<std::string> quarter(std::string_view l) {
  static constexpr std::pair<std::string_view, std::string_view> kQuarters[] = {
      {"first quarter of ", "Q1"}, {"second quarter of ", "Q2"}, {"third quarter of ", "Q3"}, {"fourth quarter of ", "Q4"}};
  for (const auto& [prefix, label] : kQuarters) {
    if (!l.starts_with(prefix)) continue;
    if (auto y = parse_year(l.substr(prefix.size()))) return std::string(label) + " " + text::to_decimal(*y);
    // The prefix matched but no year followed. No other prefix can match the same text, so the
    // search ends and parse_date goes on to the next reader.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> era(std::string_view l) {
  // The leading space makes the mark a word of its own, so "launch pad" does not end in an era.
  for (std::string_view suffix : {" b c", " bc", " a d", " ad"}) {
    if (!l.ends_with(suffix)) continue;
    const std::string_view head = l.substr(0, l.size() - suffix.size());
    const auto words = text::split_words(head);
    std::optional<Int> value;
    // A century-and-year pair ("nineteen ninety") is read only after a year-prefix word,
    // as the year reader does, so "forty four b c" stays 44.
    // So is a single digit word before a number from ten to ninety nine ("seven fifty b c"
    // is 750), which plain addition would read as 57.
    const auto unit = words.empty() ? std::nullopt : cardinal::ones_word(words[0]);
    if (words.size() >= 2 && unit && *unit >= 1 && *unit <= 9) {
      const auto b = card(text::join(words, 1));
      // A remainder outside ten to ninety nine leaves value empty, and the readings below get
      // their turn.
      if (b && *b >= 10 && *b <= 99) value = *unit * 100 + *b;
    }
    if (!value && words.size() >= 2 && year_prefix_base(words[0])) {
      const auto a = card(words[0]);
      const auto b = card(text::join(words, 1));
      // "nineteen ninety" gives 19 * 100 + 90 = 1990. The limits keep both halves to two digits,
      // so neither can spill into the other.
      if (a && *a >= 1 && *a <= 99 && b && *b >= 0 && *b <= 99) value = *a * 100 + *b;
    }
    if (!value) value = card(head);
    if (!value) return std::nullopt;
    std::string mark;
    // The mark is made from the suffix itself without its spaces, so " b c" and " bc" both give
    // "BC", set right against the number as in "44BC".
    for (char c : suffix) {
      if (c != ' ') mark.push_back(text::ascii_upper(c));
    }
    return text::to_decimal(*value) + mark;
  }
  return std::nullopt;
}

// "nineteen eighties" leaves the head "nineteen" and joins "19" and "80" into "1980s"; "eighties"
// alone is "80s". Joining text works as arithmetic here because each decade value has two digits.
// A head that is no known century gives nothing.
std::optional<std::string> decade(std::string_view l) {
  std::string_view word;
  const auto v = decade_value(l, &word);
  if (!v) return std::nullopt;
  const std::string_view head = text::trim(l.substr(0, l.size() - word.size()));
  if (head.empty()) return text::to_decimal(*v) + "s";
  if (auto c = century_value(head)) return text::to_decimal(*c) + text::to_decimal(*v) + "s";
  return std::nullopt;
}

// The month as the speaker typed it: the first word of T that lowercases to it.
std::string month_text(const std::vector<std::string_view>& typed_words, std::string_view month) {
  for (auto w : typed_words) {
    if (text::lower(w) == month) return std::string(w);
  }
  return std::string(month);
}

// Reads "the fifth of May twenty twenty" as "5 May 2020". Whatever follows the month must be a
// year as a whole, or the reader gives nothing.
std::optional<std::string> day_of_month(std::string_view l, const std::vector<std::string_view>& typed_words) {
  if (!l.starts_with("the ")) return std::nullopt;
  const std::string_view after = l.substr(4);
  const std::size_t of = after.find(" of ");
  if (of == std::string_view::npos) return std::nullopt;
  const auto o = ordinal::parse_ordinal(after.substr(0, of));
  if (!o) return std::nullopt;
  const auto second = text::split_words(after.substr(of + 4));
  if (second.empty() || !month_name(second[0])) return std::nullopt;
  const std::string day = ordinal_digits(*o);
  const std::string month = month_text(typed_words, second[0]);
  if (second.size() == 1) return day + " " + month;
  const auto year = parse_year(text::join(second, 1));
  if (!year) return std::nullopt;
  return day + " " + month + " " + text::to_decimal(*year);
}

// Tries the words after the month as a year, then as an ordinal day, then as a cardinal day. The
// year comes first, so words that parse_year accepts, such as "nineteen ninety", are never split
// into a day and a year.
std::optional<std::string> month_forms(const std::vector<std::string_view>& words,
                                       const std::vector<std::string_view>& typed_words) {
  if (words.size() < 2 || !month_name(words[0]) || typed_words.empty()) return std::nullopt;
  const std::string month(typed_words[0]);
  if (auto year = parse_year(text::join(words, 1))) return month + " " + text::to_decimal(*year);
  // The end index k is exclusive, so the ordinal may span one to three words after the month. When
  // the words after it are no year, a longer ordinal is tried.
  const std::size_t last_k = std::min<std::size_t>(words.size(), 4);
  for (std::size_t k = 2; k <= last_k; ++k) {
    const auto o = ordinal::parse_ordinal(text::join(words, 1, k));
    if (!o) continue;
    const std::string day = ordinal_digits(*o);
    if (k == words.size()) return month + " " + day;
    if (auto year = parse_year(text::join(words, k))) return month + " " + day + " " + text::to_decimal(*year);
  }
  // A cardinal day is a single word from 1 to 31, so a year can only begin at the third word.
  const auto d = card(words[1]);
  if (!d || *d < 1 || *d > 31) return std::nullopt;
  if (words.size() == 2) return month + " " + text::to_decimal(*d);
  const auto year = parse_year(text::join(words, 2));
  if (!year) return std::nullopt;
  return month + " " + text::to_decimal(*d) + " " + text::to_decimal(*year);
}

std::optional<std::string> bare_year(std::string_view l, const std::vector<std::string_view>& words) {
  if (l.size() >= 12 && (l.starts_with("two thousand") || l.starts_with("one thousand"))) {
    if (auto y = parse_year(l)) return text::to_decimal(*y);
    return std::nullopt;
  }
  if (words.size() < 2 || !year_prefix_base(words[0])) return std::nullopt;
  // Only two-word phrases need this test; "nineteen oh five" has three words and goes straight to
  // parse_year.
  if (words.size() == 2 && !two_word_year_second(words[1])) return std::nullopt;
  if (auto y = parse_year(l)) return text::to_decimal(*y);
  return std::nullopt;
}

// Adds the words after the thousand to base: "and five" with base 2000 is 2005, and no words at
// all give base itself. The tail has no upper limit here, hence the checked addition.
std::optional<Int> thousand_year(std::string_view rest, Int base, bool skip_and) {
  rest = text::trim(rest);
  if (skip_and) rest = text::trim(text::strip_prefix_all(rest, "and "));
  if (rest.empty()) return base;
  const auto v = card(rest);
  if (!v) return std::nullopt;
  return text::checked_add(base, *v);
}

}  // namespace

bool month_name(std::string_view w) {
  static constexpr std::string_view kMonths[] = {"january", "february", "march",     "april",   "may",      "june",
                                                 "july",    "august",   "september", "october", "november", "december"};
  for (auto m : kMonths) {
    if (w == m) return true;
  }
  return false;
}

// The thousand forms come first, then a century word with its remainder, then the whole text as
// one cardinal. In "nineteen oh five" the base is 1900, "oh " is cut off and 5 is added.
std::optional<Int> parse_year(std::string_view l) {
  const auto words = text::split_words(l);
  if (words.empty()) return std::nullopt;
  if (l.starts_with("two thousand")) return thousand_year(l.substr(12), 2000, true);
  if (l.starts_with("one thousand")) return thousand_year(l.substr(12), 1000, false);
  if (words.size() >= 2) {
    if (const auto base = year_prefix_base(words[0])) {
      const std::string rest = text::join(words, 1);
      const std::string_view r = rest;
      if (r.starts_with("oh ") || r.starts_with("o ")) {
        const auto v = card(r.substr(r.starts_with("oh ") ? 3 : 2));
        if (!v) return std::nullopt;
        return text::checked_add(*base, *v);
      }
      // A remainder above 99 is not added to the century; the whole text is then read as a
      // cardinal below.
      if (const auto v = card(r); v && *v <= 99) return *base + *v;
    }
  }
  const auto v = card(l);
  // The lower limit keeps small numbers such as "forty four" from passing as years.
  if (v && *v >= 100 && *v <= 9999) return v;
  return std::nullopt;
}

std::optional<std::string> parse_date(std::string_view phrase) {
  const std::string_view t = text::trim(phrase);
  // The entries of words are views into this string, so it must live until the last reader is
  // done.
  const std::string l = text::lower(t);
  const auto words = text::split_words(l);
  const auto typed_words = text::split_words(t);
  if (auto r = quarter(l)) return r;
  if (auto r = era(l)) return r;
  if (auto r = decade(l)) return r;
  if (auto r = day_of_month(l, typed_words)) return r;
  if (auto r = month_forms(words, typed_words)) return r;
  return bare_year(l, words);
}

}  // namespace itn::en::date
