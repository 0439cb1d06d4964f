/*
 * Turns a recognition outcome into a finished dictation, with cleanup bounded by a time budget.
 * The transcript is normalised before the watched stage starts, and a copy is kept aside. If the
 * stage overruns, the result is built from that copy, so a slow cleanup doesn't cost the user the
 * text.
 */
#include "velto_app_lib/hotkey/dictation_run_internal.hpp"

#include <algorithm>

#include "velto_app_lib/hotkey/log_target.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::hotkey {

namespace pr = velto_core::pipeline_runner;

// The input is held by reference across the wait, so the caller must keep it alive until the task
// ends.
velto_base::async::Task<pr::FinishedDictation> finish_run(const RunInput& in, pr::RunHeader header,
                                                          pr::AsrStageOutcome outcome,
                                                          std::shared_ptr<const velto_core::cleanup::CleanupBackend> backend,
                                                          std::uint64_t audio_ms, std::chrono::milliseconds finish_budget) {
  auto& s = *in.s;
  std::optional<pr::PreservedTranscript> preserved;
  std::optional<velto_core::normalize::NormalizeOutput> precomputed;
  std::optional<pr::EngineDescriptor> descriptor;
  // These copies must be made before the outcome is moved into the finish stage. No speech keeps
  // only the engine descriptor; a failure keeps nothing.
  if (const auto* t = outcome.transcribed()) {
    auto n = velto_core::normalize::stage::run_normalize_stage(t->transcript.text, *in.normalize);
    preserved = pr::PreservedTranscript{t->transcript.text, n};
    precomputed = std::move(n);
    descriptor = t->descriptor;
  } else if (const auto* ns = outcome.no_speech()) {
    descriptor = ns->descriptor;
  }
  auto finishing = velto_core::watchdog::watch_async<pr::FinishedDictation>(
      s.watch(), velto_core::watchdog::WatchedStage::Cleanup, finish_budget, in.trace_id,
      pr::finish_stage(header, std::move(precomputed), std::move(outcome), backend, in.normalize));
  auto watched = co_await std::move(finishing);
  if (!velto_core::watchdog::fired(watched)) co_return std::move(std::get<0>(watched));
  // Whole seconds, rounded down but at least 1: 2500 ms gives 2, and 400 ms gives 1 instead of 0.
  const auto secs = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(finish_budget.count() / 1000));
  velto_base::logging::warn(kTarget, "the cleanup watchdog fired; the normalised transcript is delivered",
                            {{"trace_id", in.trace_id}});
  co_return pr::cleanup_watchdog_outcome(header, audio_ms, secs, std::move(preserved), std::move(descriptor));
}

}  // namespace velto_app_lib::hotkey
