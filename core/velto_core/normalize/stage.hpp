#pragma once
// The normalisation stage: vocabulary terms, spoken forms and snippet expansions, with one
// merged edit log whose ranges refer to the final text.
#include <string_view>
#include <vector>

#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize::stage {

NormalizeOutput run_normalize_stage(std::string_view text, const NormalizeOptions& options);

// The earlier log's output ranges moved into the later pass's output; edits the later
// pass rewrote are dropped.
std::vector<NormalizeEdit> merge_edit_logs(const std::vector<NormalizeEdit>& earlier,
                                           const std::vector<NormalizeEdit>& later);

// The three passes, replaceable so a fault inside one can be exercised.
struct Passes {
  PassResult (*vocabulary)(const VocabularyLookup&, std::string_view);
  PassResult (*spoken_forms)(std::string_view, const NormalizeOptions&);
  PassResult (*snippets)(const SnippetLookup&, std::string_view);
};

Passes default_passes();
NormalizeOutput run_normalize_stage_with(std::string_view text, const NormalizeOptions& options, const Passes& passes);

}  // namespace velto_core::normalize::stage
