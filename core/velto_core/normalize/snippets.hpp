#pragma once
// Snippet expansions: the normaliser's last pass.
#include <string_view>

#include "velto_core/normalize/types.hpp"

namespace velto_core::normalize::snippets {

PassResult expand_snippets(const SnippetLookup& lookup, std::string_view text);

}  // namespace velto_core::normalize::snippets
