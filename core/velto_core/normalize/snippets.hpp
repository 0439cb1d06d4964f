#pragma once
// Snippet expansions: the normaliser's last pass.
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/config/app_config.hpp"

#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize::snippets {

// The key of a snippet's trigger; empty means it can never match.
std::string snippet_trigger_key(const config::SnippetEntry& entry);
SnippetLookup build_snippet_lookup(const std::vector<config::SnippetEntry>& entries);

PassResult expand_snippets(const SnippetLookup& lookup, std::string_view text);

}  // namespace velto_core::normalize::snippets
