/*
 * Snippets reuse the vocabulary matcher: triggers become lookup keys, and expansions are inserted
 * through apply_lookup with its vocabulary flag off, so each edit is labelled as a snippet and the
 * expansion keeps its stored case.
 */
#include "velto_core/normalize/snippets.hpp"

#include "velto_core/normalize/vocabulary.hpp"

namespace velto_core::normalize::snippets {

std::string snippet_trigger_key(const config::SnippetEntry& entry) { return vocabulary::match_key(entry.trigger); }

SnippetLookup build_snippet_lookup(const std::vector<config::SnippetEntry>& entries) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(entries.size());
  for (const auto& e : entries) pairs.emplace_back(e.trigger, e.expansion);
  return vocabulary::build_lookup(pairs);
}

PassResult expand_snippets(const SnippetLookup& lookup, std::string_view text) {
  return vocabulary::apply_lookup(lookup, text, false);
}

}  // namespace velto_core::normalize::snippets
