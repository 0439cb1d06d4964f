#pragma once
// For tests and benchmarks only: what the dictation driver does after the capture ended,
// stage by stage, with the budgets it uses: recognition, the driver's own normalisation,
// the finish stage under its watch, delivery through an injector under the inject watch,
// and the store stage. The stages' coroutines are compiled once in the testing folder's
// support files: they are costly to compile in every caller.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/thread/channel.hpp"
#include "velto_core/pipeline_runner/live_consumer.hpp"
#include "velto_core/pipeline_runner/store_outcome.hpp"
#include "velto_core/pipeline_runner/types.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::cleanup {
class CleanupBackend;
}
namespace velto_core::history {
class TraceStore;
}
namespace velto_core::inject {
class TextInjector;
}

namespace velto_core::pipeline_runner::testing {

// The real Silero detector, one per consumer.
segmentation::VadFactory silero_vad_factory();

// The capture tap's side: the audio in 20 ms chunks.
void send_capture(velto_base::thread::Sender<std::vector<float>>& tap, const std::vector<float>& audio);

struct DictationServices {
  watchdog::WatchContext ctx;
  watchdog::OrphanCounter orphans;
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  std::shared_ptr<inject::TextInjector> injector;
  std::shared_ptr<history::TraceStore> store;
  std::shared_ptr<const normalize::NormalizeOptions> options;
  // Builds the dictation's cleanup backend from its budget.
  std::function<std::shared_ptr<const cleanup::CleanupBackend>(std::chrono::milliseconds)> cleanup;
};

struct DictationRun {
  FinishedDictation finished;
  std::optional<StoreStageOutcome> stored;
};

// The whole run on `rt`, waited for.
DictationRun run_after_capture_to_end(velto_base::async::Runtime& rt, DictationServices s, RunHeader header,
                                      LiveAsrConsumer consumer, std::string model_id, std::uint64_t samples,
                                      std::uint32_t rate);

}  // namespace velto_core::pipeline_runner::testing
