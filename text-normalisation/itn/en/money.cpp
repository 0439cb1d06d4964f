/*
 * Turns a spoken sum of money into its written form. parse_money trims and lowercases the phrase,
 * then tries the rules in a fixed order and returns the first result. A rule gives nothing both
 * when the phrase has another shape and when its words cannot be read, so later rules still get
 * their turn. Matching is done on the lowercase text; dollars_scaled also takes the typed text, to
 * copy the scale word from it. Whole numbers go through the cardinal reader, digits after "point"
 * through spoken_digits.
 */
#include "itn/en/money.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"

namespace itn::en::money {
namespace {

using text::Int;

std::optional<Int> card(std::string_view s) { return cardinal::parse_cardinal_words(s); }

// Scales stay words in the output and are not multiplied out: "five million dollars" becomes "$5
// million".
constexpr std::string_view kScales[] = {"trillion", "billion", "million"};

std::string two_digit(Int cents) { return text::to_decimal_padded(cents, 2); }

// Cents read from words are a sub-unit: a value above 99 is no amount of cents at all.
bool valid_cents(const std::optional<Int>& c) { return c && *c >= 0 && *c <= 99; }

std::optional<std::string> asian_scaled(std::string_view l) {
  struct Currency {
    std::string_view word;
    std::string_view sign;  // empty for yuan, which is written after the amount
  };
  static constexpr Currency kCurrencies[] = {{"won", "₩"}, {"yen", "¥"}, {"yuan", ""}};
  for (const auto& cur : kCurrencies) {
    for (std::string_view scale : kScales) {
      const std::string ending = " " + std::string(scale) + " " + std::string(cur.word);
      if (!l.ends_with(ending)) continue;
      const std::string_view amount = text::strip_suffix_all(l, ending);
      if (!cur.sign.empty()) {
        const auto n = card(amount);
        if (!n) return std::nullopt;
        return std::string(cur.sign) + text::to_decimal(*n) + " " + std::string(scale);
      }
      // Reached for yuan alone, since won and yen have returned above.
      if (text::contains(amount, " point ")) {
        const auto parts = text::split_on(amount, " point ");
        if (parts.size() == 2) {
          const auto i = card(parts[0]);
          const auto d = spoken_digits(parts[1]);
          if (!i || !d) return std::nullopt;
          return text::to_decimal(*i) + "." + *d + " " + std::string(scale) + " yuan";
        }
      }
      const auto n = card(amount);
      if (!n) return std::nullopt;
      return text::to_decimal(*n) + " " + std::string(scale) + " yuan";
    }
  }
  return std::nullopt;
}

std::optional<std::string> dollars_scaled(std::string_view t, std::string_view l) {
  for (std::string_view scale : kScales) {
    const std::string ending = " " + std::string(scale) + " dollars";
    if (!l.ends_with(ending)) continue;
    const std::string_view amount = l.substr(0, l.size() - ending.size());
    // The scale word keeps the speaker's capitals: it sits just before " dollars" in T.
    const auto typed_end = text::typed_tail(t, " dollars");
    if (!typed_end) return std::nullopt;
    // The cut uses the length of the tail as typed, not of the lowercase literal, so it holds even
    // if lowercasing changed the number of bytes.
    const auto typed_scale = text::typed_tail(t.substr(0, t.size() - typed_end->size()), scale);
    if (!typed_scale) return std::nullopt;
    const std::string scale_text(*typed_scale);
    if (text::contains(amount, " point ")) {
      const auto parts = text::split_on(amount, " point ");
      if (parts.size() != 2) return std::nullopt;
      const auto i = card(parts[0]);
      const auto d = spoken_digits(parts[1]);
      if (!i || !d) return std::nullopt;
      return "$" + text::to_decimal(*i) + "." + *d + " " + scale_text;
    }
    const auto n = card(amount);
    if (!n) return std::nullopt;
    return "$" + text::to_decimal(*n) + " " + scale_text;
  }
  return std::nullopt;
}

std::optional<std::string> decimal_dollars(std::string_view l) {
  if (l.size() < 8 || !l.ends_with(" dollars") || !text::contains(l, " point ")) return std::nullopt;
  const std::string_view amount = text::strip_suffix_all(l, " dollars");
  const std::size_t at = amount.find(" point ");
  // The test above can pass on a space shared with the suffix: "five point dollars" contains "
  // point ", but once " dollars" is stripped only "five point" is left.
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view first = amount.substr(0, at);
  std::string integer;
  if (!first.empty()) {
    const auto v = card(first);
    if (!v) return std::nullopt;
    integer = text::to_decimal(*v);
  }
  // 7 is the length of " point ". The fraction is kept as text, so its zeros survive.
  const auto d = spoken_digits(amount.substr(at + 7));
  if (!d) return std::nullopt;
  return "$" + integer + "." + *d;
}

std::optional<std::string> point_dollars(std::string_view l) {
  // 14 is "point " (6) plus " dollars" (8). In "point dollars", 13 characters, both tests match by
  // sharing one space, and without the size check the unsigned l.size() - 14 would wrap around.
  if (l.size() < 14 || !l.starts_with("point ") || !l.ends_with(" dollars")) return std::nullopt;
  const auto d = spoken_digits(l.substr(6, l.size() - 14));
  if (!d) return std::nullopt;
  return "$." + *d;
}

// Joins the two parts and gives nothing unless both were read and the cents are 0 to 99. Cents are
// padded: 5 and 7 give "$5.07".
std::optional<std::string> written(const std::optional<Int>& dollars, const std::optional<Int>& cents) {
  if (!dollars || !valid_cents(cents)) return std::nullopt;
  return "$" + text::to_decimal(*dollars) + "." + two_digit(*cents);
}

std::optional<std::string> dollars_and_cents(std::string_view l) {
  // The longest joining comes first, because " dollars and " also occurs inside it and would leave
  // "united states" among the words of the dollar amount.
  for (std::string_view joining : {" united states dollars and ", " dollar and ", " dollars and "}) {
    const std::size_t at = l.find(joining);
    if (at == std::string_view::npos) continue;
    const std::string_view after = l.substr(at + joining.size());
    if (!after.ends_with(" cents") && !after.ends_with(" cent")) continue;
    const std::string_view cents_text = text::strip_suffix_all(text::strip_suffix_all(after, " cents"), " cent");
    return written(card(l.substr(0, at)), card(cents_text));
  }
  // Without "and", the cents may be named or bare: "five dollars fifty cents" and "five dollars
  // fifty" both give "$5.50".
  const std::size_t at = l.find(" dollars ");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view before = l.substr(0, at);
  const std::string_view after = l.substr(at + 9);
  if (after.size() > 5 && after.ends_with(" cents")) {
    return written(card(before), card(text::strip_suffix_all(after, " cents")));
  }
  const auto cents = card(after);
  // Bare cents must be at least 1, and written refuses those above 99. Named cents skip this lower
  // bound.
  if (!cents || *cents < 1) return std::nullopt;
  return written(card(before), cents);
}

std::optional<std::string> plain_dollars(std::string_view l) {
  if (l == "one dollar") return "$1";
  std::string_view amount;
  if (l.size() >= 7 && l.ends_with(" dollar")) {
    amount = text::strip_suffix_all(l, " dollar");
  } else if (l.ends_with(" dollars")) {
    amount = text::strip_suffix_all(l, " dollars");
  } else {
    return std::nullopt;
  }
  // Uses parse_money_amount and not card, so that "fifteen hundred dollars" gives "$1500".
  const auto v = parse_money_amount(amount);
  if (!v) return std::nullopt;
  return "$" + text::to_decimal(*v);
}

std::optional<std::string> cents_only(std::string_view l) {
  if (l == "one cent") return "$0.01";
  if (!l.ends_with(" cents")) return std::nullopt;
  const auto c = card(text::strip_suffix_all(l, " cents"));
  // From 100 cents up there is no result; the value is not carried over into dollars.
  if (!valid_cents(c)) return std::nullopt;
  return "$0." + two_digit(*c);
}

}  // namespace

std::optional<Int> parse_money_amount(std::string_view lowered) {
  const auto words = text::split_words(lowered);
  // "fifteen hundred": only a leading value below one hundred counts hundreds this way;
  // "two thousand five hundred" is read as a whole below.
  if (words.size() >= 2 && words.back() == "hundred") {
    // The last word is dropped and the rest read as the count of hundreds: "fifteen hundred" is 15
    // * 100 = 1500.
    if (const auto v = card(text::join(words, 0, words.size() - 1)); v && *v < 100) return *v * 100;
  }
  // A digit word before a two-digit number counts hundreds: "five twenty" is 5 * 100 + 20 = 520.
  // The zero words are excluded, as they count no hundreds, and a second part below 10 is left to
  // the plain reading at the end.
  if (words.size() >= 2 && cardinal::digit_word_value(words[0]) && words[0] != "o" && words[0] != "oh" &&
      words[0] != "zero") {
    const auto a = card(words[0]);
    const auto b = card(text::join(words, 1));
    if (a && b && *b >= 10 && *b <= 99) return *a * 100 + *b;
  }
  return card(lowered);
}

std::optional<std::string> spoken_digits(std::string_view lowered) {
  std::string out;
  // The result is text and not a number, so leading zeros stay: "oh five" gives "05". One word
  // that is no digit rejects the whole text.
  for (std::string_view w : text::split_words(lowered)) {
    const auto d = cardinal::digit_word_value(w);
    if (!d) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

std::optional<std::string> parse_money(std::string_view phrase) {
  const std::string_view t = text::trim(phrase);
  const std::string lowered = text::lower(t);
  // The rules work on views into lowered, which has to outlive them; they return strings of their
  // own.
  const std::string_view l = lowered;
  // Refused before any rule runs, since plain_dollars would strip " dollars" and write "$1".
  if (l == "one dollars") return std::nullopt;
  if (auto r = asian_scaled(l)) return r;
  if (auto r = dollars_scaled(t, l)) return r;
  if (auto r = decimal_dollars(l)) return r;
  if (auto r = point_dollars(l)) return r;
  if (auto r = dollars_and_cents(l)) return r;
  if (auto r = plain_dollars(l)) return r;
  return cents_only(l);
}

}  // namespace itn::en::money
