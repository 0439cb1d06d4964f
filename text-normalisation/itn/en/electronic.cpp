#include "itn/en/electronic.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/text.hpp"

namespace itn::en::electronic {
namespace {

bool is_stop_word(std::string_view w) {
  static constexpr std::string_view kStop[] = {
      "or",   "an",   "is",    "in",    "on",    "at",    "to",    "of",     "by",    "as",   "it",   "be",
      "do",   "and",  "the",   "for",   "but",   "not",   "are",   "was",    "has",   "had",  "did",  "may",
      "can",  "with", "from",  "this",  "that",  "were",  "been",  "have",   "does",  "will", "would",
      "could", "might", "shall", "should"};
  for (auto s : kStop) {
    if (w == s) return true;
  }
  return false;
}

std::optional<std::string_view> separator(std::string_view w) {
  if (w == "dot") return ".";
  if (w == "dash" || w == "hyphen") return "-";
  if (w == "slash") return "/";
  if (w == "colon") return ":";
  return std::nullopt;
}

// Address digits: "oh", "zero", "one" to "nine"; a lone "o" stays a letter.
std::optional<char> address_digit(std::string_view w) {
  if (w == "o") return std::nullopt;
  return cardinal::digit_word_value(w);
}

std::string local_part(std::string_view local) {
  std::string out;
  bool space_needed = false;
  const auto words = text::split_words(local);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string lw = text::lower(w);
    const auto lead = [&] {
      if (space_needed) out.push_back(' ');
    };
    if (auto d = cardinal::digit_word_value(lw)) {
      lead();
      out.push_back(*d);
      space_needed = false;
    } else if (lw == "dot") {
      if (i == 0) {
        out += w;
        out.push_back(' ');
      } else {
        out.push_back('.');
      }
      space_needed = false;
    } else if (lw == "dash" || lw == "hyphen") {
      out.push_back('-');
      space_needed = false;
    } else if (lw == "underscore") {
      out.push_back('_');
      space_needed = false;
    } else {
      std::size_t len = 0;
      text::code_point_at(w, 0, &len);
      lead();
      out += w;
      space_needed = len != w.size() && text::contains(w, ".");
    }
  }
  return out;
}

}  // namespace

std::string convert_spoken_address(std::string_view input) {
  const auto words = text::split_words(input);
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view w = words[i];
    const std::string lw = text::lower(w);
    const auto rest_as_spoken = [&] {
      if (!out.empty()) out.push_back(' ');
      out += text::join(words, i);
      return out;
    };
    if (is_stop_word(lw)) return rest_as_spoken();
    if (auto s = separator(lw)) {
      out += *s;
      continue;
    }
    std::optional<char> c;
    if (w.size() == 1 && text::is_ascii_alnum(w[0])) {
      c = w[0];
    } else if (auto d = address_digit(lw)) {
      c = *d;
    }
    if (c) {
      if (text::is_ascii_alpha(*c) && i + 1 < words.size()) {
        const std::string_view next = words[i + 1];
        const std::string lnext = text::lower(next);
        if (next.size() > 1 && text::all_ascii_alpha(next) && !separator(lnext)) {
          out.push_back(text::ascii_lower(*c));
          out += next;
          ++i;
          continue;
        }
      }
      out.push_back(*c);
      continue;
    }
    if (w.size() > 1 && text::all_ascii_alpha(w)) {
      out += w;
      continue;
    }
    return rest_as_spoken();
  }
  return out;
}

std::optional<std::string> parse_electronic(std::string_view phrase) {
  const std::string_view t = text::trim(phrase);
  const text::LoweredText lowered(t);
  const std::string& l = lowered.lowered();
  if (const std::size_t k = l.find(" at "); k != std::string::npos && l.find(" dot ", k + 4) != std::string::npos) {
    const auto local_end = lowered.typed_offset(k);
    const auto domain_start = lowered.typed_offset(k + 4);
    if (local_end && domain_start) {
      return local_part(t.substr(0, *local_end)) + "@" + convert_spoken_address(t.substr(*domain_start));
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"h t t p s colon slash slash ", "https://"}, {"h t t p colon slash slash ", "http://"},
      {"https colon slash slash ", "https://"},     {"http colon slash slash ", "http://"},
      {"w w w dot ", "www."},                      {"w w w. ", "www."},
      {"w w w . ", "www."},
  };
  for (const auto& [spoken, written] : kPrefixes) {
    if (!l.starts_with(spoken)) continue;
    const auto after = lowered.typed_offset(spoken.size());
    if (!after) return std::nullopt;
    return std::string(written) + convert_spoken_address(t.substr(*after));
  }
  if (text::contains(l, " dot ")) {
    std::string c = convert_spoken_address(t);
    if (text::contains(c, ".")) return c;
  }
  return std::nullopt;
}

}  // namespace itn::en::electronic
