#pragma once
// For tests only: the dictations the history store tests insert.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/history/entry.hpp"

namespace velto_core::history {

// A dictation of three words on Linux, build "test".
trace::DictationTrace sample_trace(std::string id, trace::DictationOutcome outcome = trace::DictationOutcome::Pasted);
HistoryEntry sample_entry(std::string id, std::uint64_t at, std::optional<std::string> raw = "raw",
                          std::optional<std::string> cleaned = "clean",
                          trace::DictationOutcome outcome = trace::DictationOutcome::Pasted);
// The trace ids of a listing, in its order.
std::vector<std::string> trace_ids(const std::vector<HistoryEntry>& es);

}  // namespace velto_core::history
