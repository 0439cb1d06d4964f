/*
 * Turns the two user lists in the settings into lookups and copies the number of entries each
 * lookup refused into the options, from where they reach the normalise stage's skip count.
 */
#include "velto_core/normalize/options.hpp"

#include "velto_core/normalize/snippets.hpp"
#include "velto_core/normalize/vocabulary.hpp"

namespace velto_core::normalize {

NormalizeOptions normalize_options_from_settings(const config::AppConfig& settings) {
  NormalizeOptions options;  // the fixed fields keep their defaults
  options.vocabulary = vocabulary::build_vocabulary_lookup(settings.vocabulary);
  options.vocabulary_skipped = options.vocabulary.refused;
  options.snippets = snippets::build_snippet_lookup(settings.snippets);
  options.snippets_skipped = options.snippets.refused;
  return options;
}

}  // namespace velto_core::normalize
