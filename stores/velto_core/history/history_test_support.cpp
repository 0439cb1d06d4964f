/*
 * Builds the fixed dictations used by the history tests, with id, stamp, texts and outcome chosen
 * by the caller, and reduces a listing to its ids so that order can be compared directly.
 */
#include "velto_core/history/history_test_support.hpp"

#include <utility>

namespace velto_core::history {

trace::DictationTrace sample_trace(std::string id, trace::DictationOutcome outcome) {
  trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "test";
  t.machine.os = "linux";
  t.engine = {"unknown", "unknown", "unknown"};
  t.outcome = outcome;
  // The usage sample tests expect exactly this 120 and the 3 words below.
  t.timings_ms.e2e = 120;
  t.words_dictated = 3;
  return t;
}

HistoryEntry sample_entry(std::string id, std::uint64_t at, std::optional<std::string> raw,
                          std::optional<std::string> cleaned, trace::DictationOutcome outcome) {
  return HistoryEntry{sample_trace(std::move(id), outcome), std::move(raw), std::move(cleaned), at};
}

std::vector<std::string> trace_ids(const std::vector<HistoryEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.trace.trace_id);
  return out;
}

}  // namespace velto_core::history
