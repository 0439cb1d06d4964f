#pragma once
// The user's vocabulary terms (first pass) and the shared word-window matching that the
// snippet pass uses too.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/config/app_config.hpp"
#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize::vocabulary {

// An ASCII letter or digit, or an alphabetic (from U+00AA) or numeric (from U+00B2) character.
bool is_word_char(char32_t c);

// Byte ranges of the maximal runs of word characters, in text order.
std::vector<ByteRange> word_spans(std::string_view text);

// The words of a text, lowercased, joined by single spaces; empty without word characters.
std::string match_key(std::string_view text);

// Entries as (spoken or trigger, written or expansion); refused entries are counted.
TermLookup build_lookup(const std::vector<std::pair<std::string, std::string>>& entries);

// Replaces the longest matching word window at each position. Vocabulary replacements
// take the initial capital of the matched text; snippets are inserted as stored.
PassResult apply_lookup(const TermLookup& lookup, std::string_view text, bool vocabulary);

// The key of an entry's spoken form; empty means the entry can never match, and the
// settings commands refuse it.
std::string vocabulary_match_key(const config::VocabularyEntry& entry);
VocabularyLookup build_vocabulary_lookup(const std::vector<config::VocabularyEntry>& entries);

PassResult apply_vocabulary_terms(const VocabularyLookup& lookup, std::string_view text);

}  // namespace velto_core::normalize::vocabulary
