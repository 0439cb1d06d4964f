/*
 * Reads a spoken ordinal by its last word, which has to be in one of three tables. The words
 * before it are read as a cardinal, then added to the last word's value or, for a scale such as
 * "thousandth", multiplied by it. with_suffix writes the number with its ending.
 */
#include "itn/en/ordinal.hpp"

#include <unordered_map>

#include "itn/en/cardinal.hpp"

namespace itn::en::ordinal {
namespace {

using text::Int;
using Table = std::unordered_map<std::string_view, Int>;

// Built once, on first use; the keys view string literals, so they stay valid for the whole run.
const Table& ordinal_ones() {
  static const Table table = {
      {"zeroth", 0},      {"first", 1},        {"second", 2},      {"third", 3},         {"fourth", 4},
      {"fifth", 5},       {"sixth", 6},        {"seventh", 7},     {"eighth", 8},        {"ninth", 9},
      {"tenth", 10},      {"eleventh", 11},    {"twelfth", 12},    {"thirteenth", 13},   {"fourteenth", 14},
      {"fifteenth", 15},  {"sixteenth", 16},   {"seventeenth", 17}, {"eighteenth", 18},  {"nineteenth", 19},
  };
  return table;
}

const Table& ordinal_tens() {
  static const Table table = {
      {"twentieth", 20}, {"thirtieth", 30},  {"fortieth", 40},  {"fiftieth", 50},
      {"sixtieth", 60},  {"seventieth", 70}, {"eightieth", 80}, {"ninetieth", 90},
  };
  return table;
}

const Table& ordinal_scales() {
  static const Table table = {
      {"hundredth", 100}, {"thousandth", 1000}, {"millionth", 1000000}, {"billionth", 1000000000}};
  return table;
}

std::optional<Int> find(const Table& t, std::string_view w) {
  auto it = t.find(w);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::string with_suffix(Int n) {
  // 11, 12 and 13 take "th" in spite of their last digit, so the last two digits decide first: 112
  // gives "112th", 121 gives "121st".
  const int last_two = static_cast<int>(n % 100);
  const char* suffix = "th";
  if (last_two < 11 || last_two > 13) {
    switch (last_two % 10) {
      case 1: suffix = "st"; break;
      case 2: suffix = "nd"; break;
      case 3: suffix = "rd"; break;
      default: break;
    }
  }
  return text::to_decimal(n) + suffix;
}

std::optional<std::string> parse_ordinal(std::string_view phrase) {
  const std::string l = text::lower(phrase);
  const auto words = text::split_words(l);
  if (words.empty()) return std::nullopt;
  const std::string_view last = words.back();
  bool is_scale = false;
  std::optional<Int> o = find(ordinal_ones(), last);
  if (!o) o = find(ordinal_tens(), last);
  if (!o) {
    o = find(ordinal_scales(), last);
    // Remembered because a scale multiplies the words before it: "two thousandth" is 2 * 1000,
    // written "2000th".
    is_scale = o.has_value();
  }
  if (!o) return std::nullopt;
  if (words.size() == 1) return with_suffix(*o);
  const auto p = cardinal::parse_cardinal_words(text::join(words, 0, words.size() - 1));
  if (!p) return std::nullopt;
  std::optional<Int> number;
  if (is_scale) {
    // An added ordinal must fill places the cardinal leaves at zero. "one hundred twenty first"
    // passes, as 120 % 10 is 0, and gives 121; "twenty one first" and "twenty tenth" are refused.
    number = text::checked_mul(*p, *o);
  } else if ((*o < 10 && *p % 10 == 0) || (*o >= 10 && *p % 100 == 0)) {
    number = text::checked_add(*p, *o);
  }
  if (!number) return std::nullopt;
  return with_suffix(*number);
}

}  // namespace itn::en::ordinal
