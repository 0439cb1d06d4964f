#pragma once
// For the end-to-end test: one spoken dictation through the whole pipeline, built and run in
// e2e_test_support.cpp alone: its services, capture and stages are costly to compile.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/history/entry.hpp"
#include "velto_core/pipeline_runner/store_outcome.hpp"
#include "velto_core/pipeline_runner/types.hpp"

namespace velto_core::cleanup {
class CleanupGateway;
}

namespace velto_core::pipeline_runner::testing {

// A cleanup that capitalises the first letter, as a model would.
std::shared_ptr<cleanup::CleanupGateway> capitalising_gateway();

// What the dictation left behind.
struct SpokenDictation {
  FinishedDictation finished;
  std::optional<StoreStageOutcome> stored;
  // What the segmentation consumer reported as failed.
  std::vector<std::string> failures;
  // The user's clipboard after delivery, when it holds text.
  std::optional<std::string> clipboard_text;
  std::size_t keystrokes = 0;
  // What the history file holds under the dictation's trace id.
  std::optional<history::HistoryEntry> history;
};

// Speech, a pause long enough to cut and the speech again, captured in 20 ms chunks through
// the real Silero detector and the segmentation consumer, recognised on `model`, cleaned by a
// fake that capitalises the first letter as a model would, pasted through the fake clipboard
// and keyboard, and stored in a history file. An error when the store or the consumer does
// not start.
std::expected<SpokenDictation, std::string> run_spoken_dictation(std::string_view model, const std::string& trace_id);

}  // namespace velto_core::pipeline_runner::testing
