/*
 * Reads the last word as the denominator and all the words before it as a cardinal numerator, then
 * writes them with a slash. The denominator is looked up first as a whole word and then with one
 * plural "s" removed. Whether it was plural must agree with the numerator.
 */
#include "itn/en/fraction.hpp"

#include "itn/en/cardinal.hpp"

namespace itn::en::fraction {
namespace {

// Plural marks an entry that is itself a plural form, and PluralOnly one that counts only when an
// "s" was removed. The other two values lead to no test of their own.
enum class Number { Singular, Plural, Either, PluralOnly };

struct Denominator {
  std::string_view word;
  int value;
  Number number;
};

// The first four are matched as whole words; the others after a plural "s" is removed.
constexpr Denominator kWhole[] = {
    {"half", 2, Number::Singular},
    {"halves", 2, Number::Plural},
    {"quarter", 4, Number::Singular},
    {"quarters", 4, Number::Plural},
};

constexpr Denominator kStemmed[] = {
    {"third", 3, Number::Either},          {"fifth", 5, Number::Either},         {"sixth", 6, Number::Either},
    {"ninth", 9, Number::Either},          {"tenth", 10, Number::Either},        {"fourth", 4, Number::Either},
    {"eighth", 8, Number::Either},         {"seventh", 7, Number::Either},       {"twelfth", 12, Number::Either},
    {"eleventh", 11, Number::Either},      {"fortieth", 40, Number::Either},     {"fiftieth", 50, Number::Either},
    {"sixtieth", 60, Number::Either},      {"fifteenth", 15, Number::Either},    {"sixteenth", 16, Number::Either},
    {"twentieth", 20, Number::Either},     {"thirtieth", 30, Number::Either},    {"eightieth", 80, Number::Either},
    {"ninetieth", 90, Number::Either},     {"thirteenth", 13, Number::Either},   {"fourteenth", 14, Number::Either},
    {"eighteenth", 18, Number::Either},    {"nineteenth", 19, Number::Either},   {"seventieth", 70, Number::Either},
    {"seventeenth", 17, Number::Either},   {"hundredth", 100, Number::PluralOnly},
    {"millionth", 1000000, Number::PluralOnly}, {"billionth", 1000000000, Number::PluralOnly},
    {"thousandth", 1000, Number::PluralOnly},
};

}  // namespace

std::optional<std::string> parse_fraction(std::string_view phrase) {
  const std::string l = text::lower(phrase);
  const auto words = text::split_words(l);
  if (words.size() < 2) return std::nullopt;
  std::string_view last = words.back();
  const Denominator* found = nullptr;
  bool plural = false;
  for (const auto& d : kWhole) {
    if (d.word == last) {
      found = &d;
      plural = d.number == Number::Plural;
    }
  }
  if (!found) {
    // One "s" is removed and remembered: "thirds" is looked up as "third" with plural set.
    plural = last.ends_with('s');
    if (plural) last.remove_suffix(1);
    for (const auto& d : kStemmed) {
      if (d.word == last) found = &d;
    }
    // "three hundredths" is 3/100, but a bare "hundredth" is not taken as a denominator, even
    // after "one".
    if (found && found->number == Number::PluralOnly && !plural) found = nullptr;
  }
  if (!found) return std::nullopt;
  const auto n = cardinal::parse_cardinal_words(text::join(words, 0, words.size() - 1));
  // A numerator of zero gives no fraction.
  if (!n || *n <= 0) return std::nullopt;
  // A singular denominator goes only with one: "one third" is 1/3, while "three third" is nothing.
  if (!plural && *n != 1) return std::nullopt;
  return text::to_decimal(*n) + "/" + std::to_string(found->value);
}

}  // namespace itn::en::fraction
