#include "velto_core/normalize/snippets.hpp"

#include "velto_core/normalize/vocabulary.hpp"

namespace velto_core::normalize::snippets {

PassResult expand_snippets(const SnippetLookup& lookup, std::string_view text) {
  return vocabulary::apply_lookup(lookup, text, false);
}

}  // namespace velto_core::normalize::snippets
