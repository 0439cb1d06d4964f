/*
 * Writes spoken number sequences as digits. parse_telephone picks one reader by what the phrase
 * contains: a dotted group, a social security number, a code of letters and numbers, or a plain
 * phone number. The first two decide the outcome alone, even with nothing to return, while a
 * phrase that is no code goes on to the phone number check. collect_phone_digits is the shared
 * digit reader; it skips words without a value, so parse_telephone makes sure beforehand that a
 * plain number has no such words.
 */
#include "itn/en/telephone.hpp"

#include <algorithm>
#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/text.hpp"

namespace itn::en::telephone {
namespace {

using text::Int;
using Words = std::vector<std::string_view>;

bool is_tens_word(std::string_view w) { return cardinal::tens_word(w).has_value(); }

// ones_word also answers for values below ten, so the comparison with 10 is what singles out the
// teens.
bool is_teen_word(std::string_view w) {
  auto v = cardinal::ones_word(w);
  return v && *v >= 10;
}

bool is_digit_word(std::string_view w) { return cardinal::digit_word_value(w).has_value(); }

bool is_phone_word(std::string_view w) {
  return is_digit_word(w) || is_teen_word(w) || is_tens_word(w) || w == "double" || w == "triple";
}

bool is_scale_word(std::string_view w) { return cardinal::scale_word(w).has_value(); }

// Expects the letters already joined and in lowercase: "r t x" arrives as "rtx".
bool is_spelled_acronym(std::string_view run) {
  for (std::string_view a : {"rx", "hdmi", "rtx", "gtx", "amd", "cpu", "gpu", "usb"}) {
    if (run == a) return true;
  }
  return false;
}

std::optional<Int> value(std::string_view words) { return cardinal::parse_cardinal_words(words); }

// Reads two neighbouring words as one cardinal, such as "forty" and "five" as 45.
std::optional<Int> value2(std::string_view a, std::string_view b) {
  std::string joined(a);
  joined += ' ';
  joined += b;
  return value(joined);
}

std::string repeat(const std::string& s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

// "double" and the word after it: a digit word or a number, written twice.
bool take_double(std::string_view next, std::string& out) {
  if (auto d = cardinal::digit_word_value(next)) {
    out += repeat(std::string(1, *d), 2);
    return true;
  }
  // A number is repeated as a whole: "double twenty" gives "2020". When nothing can be read, out
  // is left untouched and the caller goes on with "double" as an ordinary word.
  if (auto v = value(next)) {
    out += repeat(text::to_decimal(*v), 2);
    return true;
  }
  return false;
}

// One part of a dotted number group.
std::string dotted_part_digits(const Words& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const bool has_next = i + 1 < words.size();
    if (w == "double" && has_next && take_double(words[i + 1], out)) {
      ++i;
      continue;
    }
    if (auto d = cardinal::digit_word_value(w)) {
      out.push_back(*d);
      continue;
    }
    // The pair is tried before the single word, so that "ninety two" gives "92" and not "902".
    // With the digit word before it, "one ninety two" becomes "192".
    if (has_next) {
      if (auto v = value2(w, words[i + 1])) {
        out += text::to_decimal(*v);
        ++i;
        continue;
      }
    }
    // A word without a value means the part is not a number group ("version two dot
    // five is out"); reading past it would drop the word.
    const auto v = value(w);
    if (!v) return {};
    out += text::to_decimal(*v);
  }
  return out;
}

std::optional<std::string> dotted_groups(std::string_view t) {
  const auto parts = text::split_on(t, " dot ");
  if (parts.size() < 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto words = text::split_words(parts[i]);
    if (words.empty()) return std::nullopt;
    const std::string digits = dotted_part_digits(words);
    if (digits.empty()) return std::nullopt;
    if (i > 0) out.push_back('.');
    out += digits;
  }
  return out;
}

// The caller must have found "ssn" in t, as k is used unchecked. "my ssn is" and the digits one to
// nine give "my ssn is 123-45-6789"; the text before the keyword comes from t and is therefore
// lowercase.
std::optional<std::string> social_security(std::string_view phrase, std::string_view t) {
  const std::size_t k = t.find("ssn");
  const text::LoweredText typed(phrase);
  // t is the trimmed lowercase phrase; the keyword keeps the phrase's own capitals.
  const std::size_t lead = typed.lowered().find(t);
  if (lead == std::string::npos) return std::nullopt;
  const auto kw_start = typed.typed_offset(lead + k);
  const auto kw_end = typed.typed_offset(lead + k + 3);
  if (!kw_start || !kw_end) return std::nullopt;
  const std::string_view keyword = phrase.substr(*kw_start, *kw_end - *kw_start);
  std::string_view rest = text::trim(t.substr(k + 3));
  if (rest.starts_with("is ")) rest.remove_prefix(3);
  const auto digits = collect_phone_digits(rest);
  // The 3-2-4 split needs nine digits; with fewer than five, substr(5, 4) would throw.
  if (!digits || digits->size() < 9) return std::nullopt;
  const std::string number = digits->substr(0, 3) + "-" + digits->substr(3, 2) + "-" + digits->substr(5, 4);
  if (k == 0) return std::string(keyword) + " is " + number;
  return std::string(text::trim(t.substr(0, k))) + " " + std::string(keyword) + " is " + number;
}

// Counts code points and not bytes, so a letter of several bytes qualifies too. "o" is left out
// because it is read as the digit zero.
bool is_single_letter(std::string_view w) {
  std::size_t len = 0;
  const char32_t c = text::code_point_at(w, 0, &len);
  return !w.empty() && len == w.size() && text::is_alphabetic(c) && text::lower(w) != "o";
}

std::optional<std::string> letter_number_code(std::string_view phrase) {
  const auto words = text::split_words(phrase);
  if (words.size() < 2) return std::nullopt;
  std::vector<std::string> lowered;
  for (auto w : words) lowered.push_back(text::lower(w));
  const auto numberish = [](std::string_view lw) { return is_digit_word(lw) || is_tens_word(lw) || is_teen_word(lw); };
  bool has_letter = false;
  bool has_number = false;
  // True only if the phrase opens with a digit word and holds nothing but letters and numbers.
  // Such a code is written without spaces: "four a b two" gives "4ab2".
  bool all_code = is_digit_word(lowered[0]);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const bool letter = is_single_letter(words[i]);
    has_letter = has_letter || letter;
    has_number = has_number || numberish(lowered[i]);
    all_code = all_code && (letter || numberish(lowered[i]));
  }
  if (!has_letter || !has_number) return std::nullopt;
  // With a scale word the numbers are cardinals in a sentence ("a one hundred"), not a code.
  if (std::any_of(lowered.begin(), lowered.end(), [](const std::string& w) { return is_scale_word(w); })) {
    return std::nullopt;
  }

  std::string answer;
  // Single letters gather here until another kind of word, or the end of the phrase, writes them
  // out as one run.
  std::string pending;
  bool number_flag = false;
  bool after_word = false;
  const auto space_unless_ending = [&] {
    if (!answer.empty() && answer.back() != ' ') answer.push_back(' ');
  };
  const auto run_text = [&] { return is_spelled_acronym(pending) ? text::ascii_upper(pending) : pending; };
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (is_single_letter(words[i])) {
      pending += lowered[i];
      continue;
    }
    if (!pending.empty()) {
      after_word = false;
      // A run gets spaces around it only outside an all-code phrase and not straight after a
      // number, so letters following a number are joined to it.
      const bool plain = !all_code && !number_flag;
      if (plain) space_unless_ending();
      answer += run_text();
      // "x" stays attached to the number after it: "x eighty six" gives "x86".
      if (plain && pending != "x") answer.push_back(' ');
      pending.clear();
    }
    const std::string& lw = lowered[i];
    const bool has_next = i + 1 < words.size();
    std::optional<Int> number;
    if (is_tens_word(lw) && has_next && is_tens_word(lowered[i + 1])) {
      // Two tens words make a four-digit number: "forty ninety" is 40 / 10 * 1000 + 90 = 4090, so
      // "r t x forty ninety" gives "RTX 4090".
      number = *cardinal::tens_word(lw) / 10 * 1000 + *cardinal::tens_word(lowered[i + 1]);
      ++i;
    } else if (is_teen_word(lw) && has_next && is_tens_word(lowered[i + 1])) {
      // A teen counts hundreds before a tens word: "ten eighty" is 10 * 100 + 80 = 1080.
      number = *cardinal::ones_word(lw) * 100 + *cardinal::tens_word(lowered[i + 1]);
      ++i;
    } else if (auto both = (is_tens_word(lw) && has_next) ? value2(lw, lowered[i + 1]) : std::nullopt;
               both && *both > *cardinal::tens_word(lw)) {
      number = both;
      ++i;
    } else if (auto d = cardinal::digit_word_value(lw)) {
      number = *d - '0';
    } else if (auto v = value(lw); v && *v >= 10 && *v <= 99) {
      number = v;
    }
    if (number) {
      // A number after a plain word is a word of its own, never glued to it ("and66").
      if (after_word) space_unless_ending();
      answer += text::to_decimal(*number);
      number_flag = true;
      after_word = false;
    } else {
      after_word = true;
      space_unless_ending();
      answer += words[i];
      number_flag = false;
    }
  }
  // No later word is left to flush a run that ends the phrase.
  if (!pending.empty()) answer += run_text();
  // An unchanged phrase counts as no match, which lets parse_telephone go on to the plain phone
  // number.
  if (answer.empty() || answer == phrase) return std::nullopt;
  return answer;
}

}  // namespace

std::optional<std::string> collect_phone_digits(std::string_view text_in) {
  const auto words = text::split_words(text_in);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const bool has_next = i + 1 < words.size();
    if (w == "double" && has_next && take_double(words[i + 1], out)) {
      ++i;
      continue;
    }
    if (w == "triple" && has_next) {
      if (auto d = cardinal::digit_word_value(words[i + 1])) {
        out += repeat(std::string(1, *d), 3);
        ++i;
        continue;
      }
    }
    if (auto d = cardinal::digit_word_value(w)) {
      out.push_back(*d);
      continue;
    }
    if (auto h = value(w)) {
      if (has_next) {
        // The next word is consumed only if it changes the value: "forty five" turns 40 into 45
        // and writes "45". Otherwise the first word is written alone and the next gets its own
        // turn.
        if (auto u = value2(w, words[i + 1]); u && *u != *h) {
          out += text::to_decimal(*u);
          ++i;
          continue;
        }
      }
      out += text::to_decimal(*h);
    }
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> format_phone_number(std::string_view t) {
  const bool plus = t.size() >= 5 && t.starts_with("plus ");
  std::optional<std::string> code;
  std::string_view rest = t;
  if (plus) {
    const auto all = text::split_words(t);
    const Words words(all.begin() + 1, all.end());
    std::size_t used = 0;
    // The code is sought in a fixed order: a tens word with its follower ("forty four" is 44),
    // then one or two digit words ("four four" is also 44), then a tens word alone.
    if (words.size() >= 2 && is_tens_word(words[0])) {
      if (auto v = value2(words[0], words[1]); v && *v >= 10 && *v <= 999) {
        code = text::to_decimal(*v);
        used = 2;
      }
    }
    if (!code && !words.empty() && is_digit_word(words[0])) {
      code = std::string(1, *cardinal::digit_word_value(words[0]));
      used = 1;
      if (words.size() >= 2 && is_digit_word(words[1])) {
        code->push_back(*cardinal::digit_word_value(words[1]));
        used = 2;
      }
    }
    if (!code && !words.empty() && is_tens_word(words[0])) {
      code = text::to_decimal(*cardinal::tens_word(words[0]));
      used = 1;
    }
    if (code) {
      // The words are views into t, so the pointer difference is the offset of the first word
      // after the code. If the code used up all words, rest is empty and there is no number to
      // return.
      rest = used < words.size() ? t.substr(static_cast<std::size_t>(words[used].data() - t.data())) : std::string_view();
    }
  }
  const auto digits = collect_phone_digits(rest);
  if (!digits) return std::nullopt;
  const std::string& d = *digits;
  const std::size_t n = d.size();
  // Fewer than three digits count as a phone number only after "plus".
  if (!plus && n < 3) return std::nullopt;
  std::string grouped;
  if (n <= 3) {
    grouped = d;
  } else if (n <= 9) {
    // Seven digits give the form 555-1234.
    grouped = d.substr(0, 3) + "-" + d.substr(3);
  } else if (n == 10) {
    grouped = d.substr(0, 3) + "-" + d.substr(3, 3) + "-" + d.substr(6);
  } else if (n == 11) {
    grouped = d.substr(0, 1) + " " + d.substr(1, 3) + "-" + d.substr(4, 3) + "-" + d.substr(7);
  } else {
    // From 12 digits up, the third group takes what the fixed groups of 3, 4 and 4 leave: 1 digit
    // of 12, 5 digits of 16.
    grouped = d.substr(0, 3) + " " + d.substr(3, 4) + " " + d.substr(7, n - 11) + " " + d.substr(n - 4);
  }
  if (code) return "+" + *code + " " + grouped;
  return grouped;
}

std::optional<std::string> parse_telephone(std::string_view phrase) {
  const std::string lowered = text::lower(phrase);
  const std::string_view t = text::trim(lowered);
  if (text::contains(t, ",")) return std::nullopt;
  if (text::contains(t, " point ")) return std::nullopt;
  // This and the "ssn" test come before the letter and number code, which could otherwise claim
  // the same words.
  if (text::contains(t, " dot ")) return dotted_groups(t);
  if (text::contains(t, "ssn")) return social_security(phrase, t);
  if (auto code = letter_number_code(phrase)) return code;
  const auto words = text::split_words(t);
  // Needed besides only_phone, which also holds for an empty phrase or a lone "plus".
  const bool any_phone = std::any_of(words.begin(), words.end(), is_phone_word);
  const bool any_scale = std::any_of(words.begin(), words.end(), is_scale_word);
  // A phone number is spoken in phone words alone (after an optional "plus"); other words
  // mean a sentence, whose words the digit reader would drop.
  const bool only_phone = std::all_of(words.begin(), words.end(), [&](std::string_view w) {
    // Comparing addresses and not text admits "plus" as the first word only.
    return is_phone_word(w) || (w == "plus" && w.data() == words.front().data());
  });
  if (any_phone && !any_scale && only_phone) return format_phone_number(t);
  return std::nullopt;
}

}  // namespace itn::en::telephone
