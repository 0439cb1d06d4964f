/*
 * Writes spoken e-mail and web addresses in their usual form. parse_electronic tries a mail
 * address, then a spoken web prefix, then a plain dotted name. It searches the lowercase text but
 * cuts the typed text, so most words keep their capitals. local_part handles what stands before
 * the "at", and convert_spoken_address handles hosts and paths, handing back the rest of the
 * sentence as spoken once the address ends.
 */
#include "itn/en/electronic.hpp"

#include <vector>

#include "itn/en/cardinal.hpp"
#include "itn/text.hpp"

namespace itn::en::electronic {
namespace {

// These words end an address in convert_spoken_address and, through is_cue_word, mark where the
// local part may begin, so a change here moves both borders.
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

// Words that introduce an address rather than belong to it ("send it to", "email").
bool is_cue_word(std::string_view w) {
  static constexpr std::string_view kCue[] = {"cc", "bcc", "mail", "email", "emails", "emailed", "contact"};
  for (auto s : kCue) {
    if (w == s) return true;
  }
  return is_stop_word(w);
}

// A tens word and a digit word after it are one number in an address (ninety nine: 99),
// never a word glued to a digit ("ninety9").
std::optional<std::string> tens_and_digit(std::string_view w, std::string_view next) {
  const auto tens = cardinal::tens_word(text::lower(w));
  const auto unit = cardinal::ones_word(text::lower(next));
  // Only a unit from 1 to 9 joins the tens, so "ninety zero" is not one number here.
  if (!tens || !unit || *unit < 1 || *unit > 9) return std::nullopt;
  return text::to_decimal(*tens + *unit);
}

// A number word followed by a scale word ("one hundred") would come out half in digits
// and half in words ("1hundred"); such an address is not read.
bool has_scaled_number(const std::vector<std::string_view>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string lw = text::lower(words[i]);
    const std::string lp = text::lower(words[i - 1]);
    if (cardinal::scale_word(lw) && (cardinal::ones_word(lp) || cardinal::tens_word(lp) || cardinal::digit_word_value(lp))) {
      return true;
    }
  }
  return false;
}

// Besides giving the written mark, a hit tells convert_spoken_address that the address goes on
// after a top-level domain.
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

// Glues the words before the "at" together: "john dot smith five" becomes "john.smith5".
// space_needed holds back a space that is written only if a word or number follows; a mark drops
// it.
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
    if (auto n = i + 1 < words.size() ? tens_and_digit(w, words[i + 1]) : std::nullopt) {
      lead();
      out += *n;
      space_needed = false;
      // The pair used up two words, so the index moves once more.
      ++i;
    } else if (auto d = cardinal::digit_word_value(lw)) {
      lead();
      out.push_back(*d);
      space_needed = false;
    } else if (lw == "dot") {
      // A "dot" at the very start has nothing to join, so it stays a word with a space after it.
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
      // A longer word that already contains a typed "." keeps its distance from the next word:
      // "john.doe smith" is not glued. Comparing len with the byte size also handles a single
      // character of several bytes.
      space_needed = len != w.size() && text::contains(w, ".");
    }
  }
  return out;
}

}  // namespace

// Appends word after word without spaces and never fails: at the first word that cannot belong to
// the address it returns what it has, a space and the remaining words. "yahoo dot com every day"
// gives "yahoo.com every day".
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
    // After a top-level domain only a separator goes on with the address; any other word
    // is the sentence again ("yahoo dot com every day").
    if (i >= 2 && text::lower(words[i - 2]) == "dot" && is_top_level_domain(text::lower(words[i - 1])) &&
        !separator(lw)) {
      return rest_as_spoken();
    }
    if (auto s = separator(lw)) {
      out += *s;
      continue;
    }
    // Must come before the branch for plain words, which would append "ninety" as letters and
    // leave the digit to follow.
    if (auto n = i + 1 < words.size() ? tens_and_digit(w, words[i + 1]) : std::nullopt) {
      out += *n;
      ++i;
      continue;
    }
    std::optional<char> c;
    // A single typed character is taken as it stands, so "o" remains a letter and never reaches
    // the digit look-up.
    if (w.size() == 1 && text::is_ascii_alnum(w[0])) {
      c = w[0];
    } else if (auto d = address_digit(lw)) {
      c = *d;
    }
    if (c) {
      if (text::is_ascii_alpha(*c) && i + 1 < words.size()) {
        const std::string_view next = words[i + 1];
        const std::string lnext = text::lower(next);
        // An initial before a longer word is lowercased and joined to it, "J smith" giving
        // "jsmith". The second word is used up here and so skips the stop-word and number tests of
        // the loop.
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
    // Words that mix in other characters, or hold several typed digits, end the address.
    return rest_as_spoken();
  }
  return out;
}

// Expects a lowercase word. Each entry also ends an address in convert_spoken_address unless a
// separator follows, as in "co dot uk".
bool is_top_level_domain(std::string_view w) {
  static constexpr std::string_view kDomains[] = {"com", "net", "org", "ie",  "uk",   "eu",    "io",   "ai",
                                                  "co",  "dev", "app", "edu", "gov",  "me",    "info", "biz",
                                                  "us",  "de",  "fr",  "es",  "it",   "nl",    "ca",   "au",
                                                  "nz",  "cloud", "tech", "xyz", "sh", "so",   "to",   "tv"};
  for (auto d : kDomains) {
    if (w == d) return true;
  }
  return false;
}

std::optional<std::string> parse_electronic(std::string_view phrase) {
  const std::string_view t = text::trim(phrase);
  // Checked before any form is tried, so a scaled number anywhere in the phrase rules out all of
  // them.
  if (has_scaled_number(text::split_words(t))) return std::nullopt;
  const text::LoweredText lowered(t);
  const std::string& l = lowered.lowered();
  // The " dot " must come after the " at ", with at least one host word between them.
  if (const std::size_t k = l.find(" at "); k != std::string::npos && l.find(" dot ", k + 4) != std::string::npos) {
    const auto local_end = lowered.typed_offset(k);
    const auto domain_start = lowered.typed_offset(k + 4);
    if (local_end && domain_start) {
      // The sentence before the address keeps its words: the local part starts after the
      // last word that introduces it ("send it to john at ...").
      const std::string_view before = t.substr(0, *local_end);
      const auto words = text::split_words(before);
      std::size_t first = 0;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (words[i].size() >= 2 && is_cue_word(text::lower(words[i]))) first = i + 1;
      }
      // Nothing is left for the local part. Leaving here also keeps words[first] below within
      // range.
      if (first == words.size()) return std::nullopt;
      std::string lead;
      if (first > 0) lead = text::join(words, 0, first) + " ";
      // The words are views into before, so the pointer difference is the offset at which the
      // local part starts.
      const std::string_view local = before.substr(static_cast<std::size_t>(words[first].data() - before.data()));
      return lead + local_part(local) + "@" + convert_spoken_address(t.substr(*domain_start));
    }
  }
  static constexpr std::pair<std::string_view, std::string_view> kPrefixes[] = {
      {"h t t p s colon slash slash ", "https://"}, {"h t t p colon slash slash ", "http://"},
      {"https colon slash slash ", "https://"},     {"http colon slash slash ", "http://"},
      {"w w w dot ", "www."},                      {"w w w. ", "www."},
      {"w w w . ", "www."},
  };
  // Each spoken prefix ends in a space, so the cut falls on the first word of the host.
  for (const auto& [spoken, written] : kPrefixes) {
    if (!l.starts_with(spoken)) continue;
    const auto after = lowered.typed_offset(spoken.size());
    if (!after) return std::nullopt;
    return std::string(written) + convert_spoken_address(t.substr(*after));
  }
  if (text::contains(l, " dot ")) {
    std::string c = convert_spoken_address(t);
    // The conversion may stop at a stop word before it reaches the "dot"; without a written "."
    // the phrase is no address.
    if (text::contains(c, ".")) return c;
  }
  return std::nullopt;
}

}  // namespace itn::en::electronic
