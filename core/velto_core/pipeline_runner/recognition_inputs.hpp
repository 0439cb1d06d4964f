#pragma once
// What the recognition stage is given and the budgets it derives from the audio, without the
// stage itself: a caller that only builds the inputs does not pull in the asynchronous runtime.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "velto_base/clock/clock.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::asr {
class AsrLifecycle;
}

namespace velto_core::pipeline_runner {

struct AsrStageInputs {
  velto_base::clock::MonoTime release;
  std::chrono::nanoseconds recognition_budget;
  std::chrono::nanoseconds finalize_cap = std::chrono::seconds(5);
  std::string trace_id;
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  std::string expected_model_id;
  watchdog::OrphanCounter orphans;
  std::uint64_t audio_duration_ms = 0;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
};

// min(4 × audio ms, 115000) + 5000 ms.
std::chrono::milliseconds recognition_budget_for(std::uint64_t audio_duration_ms);
// samples × 1000 / rate, 0 for a rate of 0.
std::uint64_t audio_duration_ms_of(std::uint64_t samples, std::uint32_t rate);

}  // namespace velto_core::pipeline_runner
