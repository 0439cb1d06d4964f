/*
 * Finds spoken terms in a text and replaces them with their written forms, for vocabulary and
 * snippets alike. Entries and text go through the same word splitting and lowercasing, so matching
 * ignores case. The lookup also records the word count of its longest key, which bounds the window
 * that apply_lookup slides over the text from left to right. Unmatched text is copied through
 * unchanged, and each replacement is logged with its byte ranges in input and output.
 */
#include "velto_core/normalize/vocabulary.hpp"

#include <algorithm>

#include "itn/text.hpp"

namespace velto_core::normalize::vocabulary {
namespace {

namespace text = itn::text;

// A window of several words holds together only across one joining character.
bool joins_words(std::string_view gap) {
  // The gap is measured in bytes, so two spaces, a comma with a space, or a multi-byte character
  // such as a no-break space all break the window.
  return gap.size() == 1 && (gap[0] == ' ' || gap[0] == '\'' || gap[0] == '-' || gap[0] == '.' || gap[0] == '/' ||
                             gap[0] == '_');
}

std::string join_keys(const std::vector<std::string>& words, std::size_t from, std::size_t to) {
  std::string key;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) key.push_back(' ');
    key += words[i];
  }
  return key;
}

// Lowercases word by word and leaves the spans alone, so they still index the original text even
// where lowercasing changes a word's byte length.
std::vector<std::string> lowered_words(std::string_view s, const std::vector<ByteRange>& spans) {
  std::vector<std::string> words;
  words.reserve(spans.size());
  for (const auto& span : spans) words.push_back(text::lower(s.substr(span.start, span.length())));
  return words;
}

// A space, digit, hyphen or capital makes this false, which keeps forms such as "acme corp" or
// "iPhone" exactly as entered.
bool letters_only_lowercase(std::string_view s) {
  if (s.empty()) return false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(s, i, &len);
    if (!text::is_alphabetic(c) || text::is_upper(c)) return false;
    i += len;
  }
  return true;
}

// Works on the whole first code point, which may be several bytes. The text must not be empty; the
// caller has ruled that out through letters_only_lowercase.
std::string capitalise_first(std::string_view s) {
  std::size_t len = 1;
  text::code_point_at(s, 0, &len);
  return text::upper(s.substr(0, len)) + std::string(s.substr(len));
}

}  // namespace

// Apostrophes and underscores are not word characters: "don't" is the two words "don" and "t",
// which joins_words lets a window span again.
bool is_word_char(char32_t c) {
  if (c < 0x80) return text::is_ascii_alnum(static_cast<char>(c));
  return (c >= 0xAA && text::is_alphabetic(c)) || (c >= 0xB2 && text::is_numeric(c));
}

std::vector<ByteRange> word_spans(std::string_view s) {
  std::vector<ByteRange> spans;
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < s.size()) {
    std::size_t len = 1;
    const bool word = is_word_char(text::code_point_at(s, i, &len));
    if (word && start == std::string_view::npos) start = i;
    if (!word && start != std::string_view::npos) {
      spans.push_back({start, i});
      start = std::string_view::npos;
    }
    i += len;
  }
  // Closes a word that runs up to the end of the text, where no separator follows to end it.
  if (start != std::string_view::npos) spans.push_back({start, s.size()});
  return spans;
}

// "Sign-off!" becomes "sign off"; a text without word characters gives an empty key.
std::string match_key(std::string_view s) {
  const auto spans = word_spans(s);
  return join_keys(lowered_words(s, spans), 0, spans.size());
}

TermLookup build_lookup(const std::vector<std::pair<std::string, std::string>>& entries) {
  TermLookup lookup;
  for (const auto& [spoken, written] : entries) {
    std::string key = match_key(spoken);
    if (key.empty() || written.empty()) {
      ++lookup.refused;
      continue;
    }
    // Words in a key are separated by exactly one space and contain none, so the spaces plus one
    // give the word count.
    const auto words = static_cast<std::uint32_t>(std::count(key.begin(), key.end(), ' ') + 1);
    lookup.max_words = std::max(lookup.max_words, words);
    // When two entries share a key, the later one wins.
    lookup.entries.insert_or_assign(std::move(key), written);
  }
  return lookup;
}

PassResult apply_lookup(const TermLookup& lookup, std::string_view s, bool vocabulary) {
  PassResult result;
  if (lookup.max_words == 0) {
    result.text = std::string(s);
    return result;
  }
  const auto spans = word_spans(s);
  const auto words = lowered_words(s, spans);
  std::size_t cursor = 0;
  std::size_t i = 0;
  while (i < spans.size()) {
    const std::size_t n = std::min<std::size_t>(lookup.max_words, spans.size() - i);
    std::size_t matched_words = 0;
    const std::string* replacement = nullptr;
    // Longest window first, so "new york city" is preferred to "new york" when both are entries.
    for (std::size_t k = n; k >= 1 && !replacement; --k) {
      bool joined = true;
      for (std::size_t w = i + 1; w < i + k && joined; ++w) {
        joined = joins_words(s.substr(spans[w - 1].end, spans[w].start - spans[w - 1].end));
      }
      if (!joined) continue;
      auto it = lookup.entries.find(join_keys(words, i, i + k));
      if (it != lookup.entries.end()) {
        replacement = &it->second;
        // Kept separately because the loop decrements k once more before it sees that a
        // replacement was found.
        matched_words = k;
      }
    }
    if (!replacement) {
      ++i;
      continue;
    }
    const ByteRange window{spans[i].start, spans[i + matched_words - 1].end};
    const std::string_view matched = s.substr(window.start, window.length());
    std::string written = *replacement;
    // Carries over a capital from the text: with "gonna" written as "going", "Gonna" becomes
    // "Going". Snippet expansions are never adjusted.
    if (vocabulary && letters_only_lowercase(written) && text::is_upper(text::code_point_at(matched, 0))) {
      written = capitalise_first(written);
    }
    // Advances before the equality check, so a term already in its written form is consumed whole
    // and its words are not tried again for shorter terms.
    i += matched_words;
    if (written == matched) continue;
    // Copies everything since the last replacement, including words that matched nothing and the
    // punctuation between them.
    result.text.append(s.substr(cursor, window.start - cursor));
    const std::size_t out_start = result.text.size();
    result.text += written;
    NormalizeEdit edit;
    edit.spoken = std::string(matched);
    edit.written = written;
    edit.rule_id = vocabulary ? rule::kVocabularyUserTerm : rule::kSnippetExpansion;
    edit.source_range = window;
    // With "acme" written as "Acme Corp", the text "the acme" gives source 4..8 and output 4..13.
    edit.output_range = {out_start, result.text.size()};
    edit.source = vocabulary ? EditSource::Vocabulary : EditSource::Snippet;
    edit.category = vocabulary ? EditCategory::Vocabulary : EditCategory::Snippet;
    result.edits.push_back(std::move(edit));
    cursor = window.end;
  }
  // Copies the tail after the last replacement, or the whole text if there was none.
  result.text.append(s.substr(cursor));
  return result;
}

std::string vocabulary_match_key(const config::VocabularyEntry& entry) { return match_key(entry.spoken); }

VocabularyLookup build_vocabulary_lookup(const std::vector<config::VocabularyEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(entries.size());
  for (const auto& e : entries) pairs.emplace_back(e.spoken, e.written);
  return build_lookup(pairs);
}

PassResult apply_vocabulary_terms(const VocabularyLookup& lookup, std::string_view s) {
  return apply_lookup(lookup, s, true);
}

}  // namespace velto_core::normalize::vocabulary
