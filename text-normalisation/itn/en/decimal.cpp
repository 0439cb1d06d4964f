/*
 * Writes spoken decimals in digits and leaves a closing scale word as the speaker typed it.
 * parse_decimal cuts off the scale word and reads the head as a decimal or a cardinal; if that
 * fails, or there is no scale word, parse_decimal_number gets the whole lowercased phrase.
 */
#include "itn/en/decimal.hpp"

#include "itn/en/cardinal.hpp"
#include "itn/text.hpp"

namespace itn::en::decimal {

std::optional<std::string> parse_decimal_number(std::string_view s) {
  std::string sign;
  if (s.size() > 5 && s.starts_with("minus ")) {
    sign = "-";
    s.remove_prefix(6);
  } else if (s.size() >= 9 && s.starts_with("negative ")) {
    sign = "-";
    s.remove_prefix(9);
  }
  std::string integer;
  std::string_view fraction_words;
  if (s.size() > 5 && s.starts_with("point ")) {
    fraction_words = s.substr(6);
  } else {
    const std::size_t at = s.find(" point ");
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view integer_words = s.substr(0, at);
    fraction_words = s.substr(at + 7);
    // The whole part may be missing: "minus point five" becomes "-.5", with no zero added.
    if (!integer_words.empty()) {
      auto v = cardinal::parse_cardinal_words(integer_words);
      if (!v) return std::nullopt;
      integer = text::to_decimal(*v);
    }
  }
  std::string fraction;
  for (std::string_view w : text::split_words(fraction_words)) {
    // Digit words come first and are appended one by one, so "one point oh five" keeps its zero as
    // "1.05". Other number words add all their digits: "two point fifty" is "2.50".
    if (auto d = cardinal::digit_word_value(w)) {
      fraction.push_back(*d);
    } else if (auto v = cardinal::parse_cardinal_words(w)) {
      fraction += text::to_decimal(*v);
    } else {
      return std::nullopt;
    }
  }
  if (fraction.empty()) return std::nullopt;
  return sign + integer + "." + fraction;
}

std::optional<std::string> parse_decimal(std::string_view phrase) {
  const std::string_view t = text::trim(phrase);
  const std::string l = text::lower(t);
  for (std::string_view scale : {"trillion", "billion", "million", "thousand"}) {
    // No scale word is the ending of another, so at most one passes.
    if (!std::string_view(l).ends_with(scale)) continue;
    const std::string_view head = text::trim(std::string_view(l).substr(0, l.size() - scale.size()));
    const auto typed = text::typed_tail(t, scale);
    if (!typed) break;
    std::optional<std::string> d;
    if (text::contains(head, " point ")) {
      d = parse_decimal_number(head);
    } else if (auto v = cardinal::parse_cardinal_words(head)) {
      d = text::to_decimal(*v);
    }
    if (d) return *d + " " + std::string(*typed);
    break;
  }
  return parse_decimal_number(l);
}

}  // namespace itn::en::decimal
