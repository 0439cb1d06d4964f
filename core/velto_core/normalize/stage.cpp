/*
 * Runs the vocabulary, spoken-form and snippet passes in that order, each reading the text the one
 * before it produced. Their edit logs are then folded together pairwise until every output range
 * refers to the final text. If a pass throws, all partial results are dropped and the caller gets
 * the input text back, marked as degraded.
 */
#include "velto_core/normalize/stage.hpp"

#include <algorithm>
#include <chrono>
#include <exception>

#include "velto_base/logging/log.hpp"
#include "velto_core/normalize/render.hpp"
#include "velto_core/normalize/snippets.hpp"
#include "velto_core/normalize/vocabulary.hpp"

namespace velto_core::normalize::stage {

// The earlier output ranges and the later source ranges must refer to the same intermediate text,
// or comparing them means nothing. Source ranges are left as they are, so in the merged log they
// still refer to different texts.
std::vector<NormalizeEdit> merge_edit_logs(const std::vector<NormalizeEdit>& earlier,
                                           const std::vector<NormalizeEdit>& later) {
  std::vector<NormalizeEdit> merged = later;
  for (const NormalizeEdit& e : earlier) {
    // Ranges are half-open: an earlier edit at 2..4 survives a later one at 4..6, but not one at
    // 3..6.
    const bool rewritten = std::any_of(later.begin(), later.end(), [&](const NormalizeEdit& l) {
      return l.source_range.start < e.output_range.end && e.output_range.start < l.source_range.end;
    });
    if (rewritten) continue;
    // Signed, because a later edit may shorten the text: replacing 5 bytes by 2 moves an edit at
    // 10 back to 7.
    long long shift = 0;
    for (const NormalizeEdit& l : later) {
      if (l.source_range.end <= e.output_range.start) {
        shift += static_cast<long long>(l.output_range.length()) - static_cast<long long>(l.source_range.length());
      }
    }
    const long long start = static_cast<long long>(e.output_range.start) + shift;
    if (start < 0) continue;
    NormalizeEdit moved = e;
    moved.output_range = {static_cast<std::size_t>(start), static_cast<std::size_t>(start) + e.written.size()};
    merged.push_back(std::move(moved));
  }
  // Stable by output start: equal starts keep later edits first, then earlier ones in order.
  std::stable_sort(merged.begin(), merged.end(), [](const NormalizeEdit& a, const NormalizeEdit& b) {
    return a.output_range.start < b.output_range.start;
  });
  return merged;
}

Passes default_passes() {
  return {vocabulary::apply_vocabulary_terms, render_spoken_forms, snippets::expand_snippets};
}

NormalizeOutput run_normalize_stage_with(std::string_view text, const NormalizeOptions& options, const Passes& passes) {
  const auto start = std::chrono::steady_clock::now();
  const auto elapsed = [&] {
    const auto d = std::chrono::steady_clock::now() - start;
    return d.count() < 0 ? std::chrono::nanoseconds(0) : std::chrono::duration_cast<std::chrono::nanoseconds>(d);
  };
  // Declared outside the try block because the counts and logs are read after it, and each text
  // must outlive the view the next pass takes of it.
  PassResult vocab;
  PassResult spoken;
  PassResult snippet;
  try {
    vocab = passes.vocabulary(options.vocabulary, text);
    spoken = passes.spoken_forms(vocab.text, options);
    snippet = passes.snippets(options.snippets, spoken.text);
  } catch (...) {
    velto_base::logging::error("velto_core::normalize",
                   "normalize stage panicked; returning degraded=true so the caller can fail the dictation "
                   "(docs/rules/architecture.md rule 2 -- no silent un-normalized substitution). This is a BUG -- "
                   "the stage is deterministic and has no legitimate panic path.");
    // A fresh output leaves the edits and counts empty, even when an earlier pass had finished.
    NormalizeOutput out;
    out.text = std::string(text);
    out.elapsed = elapsed();
    out.degraded = true;
    return out;
  }
  NormalizeOutput out;
  // Counted before merging, so this can exceed the size of the merged log, which loses rewritten
  // edits.
  out.edit_count = static_cast<std::uint32_t>(vocab.edits.size() + spoken.edits.size() + snippet.edits.size());
  out.skipped = vocab.skipped + spoken.skipped + snippet.skipped + options.vocabulary_skipped + options.snippets_skipped;
  // Vocabulary edits must first move into the spoken-form output, since that is the text the
  // snippet source ranges refer to.
  out.edits = merge_edit_logs(merge_edit_logs(vocab.edits, spoken.edits), snippet.edits);
  out.text = std::move(snippet.text);
  out.elapsed = elapsed();
  return out;
}

NormalizeOutput run_normalize_stage(std::string_view text, const NormalizeOptions& options) {
  return run_normalize_stage_with(text, options, default_passes());
}

}  // namespace velto_core::normalize::stage
