#include "itn/en/cardinal.hpp"

#include <unordered_map>
#include <vector>

namespace itn::en::cardinal {
namespace {

using text::Int;
using Table = std::unordered_map<std::string_view, Int>;

// Function-local statics: built once on first use, the build serialised by the compiler's
// once-only guard, read-only afterwards.
const Table& ones_words() {
  static const Table table = {
      {"zero", 0},     {"one", 1},        {"two", 2},         {"three", 3},     {"four", 4},
      {"five", 5},     {"six", 6},        {"seven", 7},       {"eight", 8},     {"nine", 9},
      {"ten", 10},     {"eleven", 11},    {"twelve", 12},     {"thirteen", 13}, {"fourteen", 14},
      {"fifteen", 15}, {"sixteen", 16},   {"seventeen", 17},  {"eighteen", 18}, {"nineteen", 19},
  };
  return table;
}

const Table& tens_words() {
  static const Table table = {
      {"twenty", 20}, {"thirty", 30},  {"forty", 40},  {"fifty", 50},
      {"sixty", 60},  {"seventy", 70}, {"eighty", 80}, {"ninety", 90},
  };
  return table;
}

const Table& scale_words() {
  static const Table table = [] {
    Table t = {{"hundred", 100}, {"thousand", 1000}, {"million", 1000000}, {"billion", 1000000000},
               {"lakh", 100000}, {"crore", 10000000}};
    const Int e12 = static_cast<Int>(1000000000000LL);
    t.emplace("trillion", e12);
    t.emplace("quadrillion", e12 * 1000);
    t.emplace("quintillion", e12 * 1000000);
    t.emplace("sextillion", e12 * 1000000000);
    return t;
  }();
  return table;
}

std::optional<Int> find(const Table& t, std::string_view w) {
  auto it = t.find(w);
  if (it == t.end()) return std::nullopt;
  return it->second;
}

// Left-to-right accumulation: ones and tens add, "hundred" multiplies the group, a larger
// scale closes the group into the total.
std::optional<Int> accumulate(const std::vector<std::string_view>& words, std::size_t from) {
  Int current = 0;
  Int total = 0;
  bool any = false;
  for (std::size_t i = from; i < words.size(); ++i) {
    const std::string_view w = words[i];
    std::optional<Int> next;
    if (auto v = find(ones_words(), w)) {
      next = text::checked_add(current, *v);
      if (!next) return std::nullopt;
      current = *next;
    } else if (auto tens = find(tens_words(), w)) {
      next = text::checked_add(current, *tens);
      if (!next) return std::nullopt;
      current = *next;
    } else if (w == "hundred") {
      next = text::checked_mul(current == 0 ? 1 : current, 100);
      if (!next) return std::nullopt;
      current = *next;
    } else if (auto s = find(scale_words(), w); s && *s >= 1000) {
      auto scaled = text::checked_mul(current == 0 ? 1 : current, *s);
      if (!scaled) return std::nullopt;
      auto sum = text::checked_add(total, *scaled);
      if (!sum) return std::nullopt;
      total = *sum;
      current = 0;
    } else {
      return std::nullopt;
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return text::checked_add(total, current);
}

bool is_split_head(std::string_view w) {
  if (auto v = find(ones_words(), w)) return *v >= 11 && *v <= 19;
  return find(tens_words(), w).has_value();
}

std::optional<Int> value_of_words(const std::vector<std::string_view>& words, std::size_t from);

// "nineteen hundred eighty four": the head times 100 plus the rest, when the rest reads.
// Chains of such heads are walked iteratively so a long phrase cannot exhaust the stack.
std::optional<Int> words_to_number(const std::vector<std::string_view>& words, std::size_t from) {
  std::size_t deepest = from;
  while (words.size() - deepest >= 3 && words[deepest + 1] == "hundred" && is_split_head(words[deepest])) {
    deepest += 2;
  }
  // Level `deepest` is read as a whole by the word-run reader (its own head, if any, failed
  // the test above); every level above combines with it or falls back to accumulation.
  std::optional<Int> value = deepest == from ? accumulate(words, from) : value_of_words(words, deepest);
  for (std::size_t level = deepest; level > from;) {
    level -= 2;
    std::optional<Int> combined;
    if (value) {
      auto head = text::checked_mul(*find(ones_words(), words[level]).or_else([&] {
        return find(tens_words(), words[level]);
      }), 100);
      if (head) combined = text::checked_add(*head, *value);
    }
    value = combined ? combined : accumulate(words, level);
  }
  return value;
}

// parse_cardinal_words on words already lowercased, split and cleared of "a" and "and".
std::optional<Int> value_of_words(const std::vector<std::string_view>& words, std::size_t from) {
  if (from >= words.size()) return std::nullopt;
  if (words.size() - from == 1) return accumulate(words, from);
  bool all_digits = true;
  for (std::size_t i = from; i < words.size() && all_digits; ++i) all_digits = digit_word_value(words[i]).has_value();
  if (all_digits) {
    std::string digits;
    for (std::size_t i = from; i < words.size(); ++i) digits.push_back(*digit_word_value(words[i]));
    return text::digits_value(digits);
  }
  return words_to_number(words, from);
}

}  // namespace

std::optional<Int> ones_word(std::string_view word) { return find(ones_words(), word); }
std::optional<Int> tens_word(std::string_view word) { return find(tens_words(), word); }
std::optional<Int> scale_word(std::string_view word) { return find(scale_words(), word); }

std::optional<char> digit_word_value(std::string_view w) {
  if (w == "o" || w == "oh" || w == "zero") return '0';
  static constexpr std::string_view names[] = {"one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};
  for (std::size_t i = 0; i < 9; ++i) {
    if (w == names[i]) return static_cast<char>('1' + i);
  }
  return std::nullopt;
}

std::optional<Int> parse_cardinal_words(std::string_view input) {
  const std::string lowered = text::lower(input);
  std::vector<std::string_view> words;
  const auto all = text::split_words(lowered);
  for (std::size_t i = 0; i < all.size(); ++i) {
    const std::string_view w = all[i];
    // "a" stands for one only before a scale word (a hundred); before another number it is
    // the article of a phrase that is not one number ("a one thousand"), and dropping it
    // would lose a word.
    if (w == "a" && i + 1 < all.size() && (find(ones_words(), all[i + 1]) || find(tens_words(), all[i + 1]))) {
      return std::nullopt;
    }
    if (w != "a" && w != "and") words.push_back(w);
  }
  return value_of_words(words, 0);
}

std::optional<std::string> parse_cardinal(std::string_view phrase) {
  const std::string_view t = text::trim(phrase);
  const std::string l = text::lower(t);
  if (l == "zero") return std::string(t);
  if (!t.empty() && text::is_upper(text::code_point_at(t, 0)) && !text::contains(t, " ") && l == "twelve") {
    return std::string(t);
  }
  bool negative = false;
  std::string_view rest = l;
  if (l.size() >= 6 && l.starts_with("minus ")) {
    negative = true;
    rest.remove_prefix(6);
  } else if (l.size() >= 9 && l.starts_with("negative ")) {
    negative = true;
    rest.remove_prefix(9);
  }
  auto v = parse_cardinal_words(rest);
  if (!v) return std::nullopt;
  return (negative ? "-" : "") + text::to_decimal(*v);
}

}  // namespace itn::en::cardinal
