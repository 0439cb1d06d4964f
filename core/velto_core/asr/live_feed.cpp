/*
 * Runs a dictation's streaming recogniser on its own thread. The body first evicts the resident
 * engine, then loads the streaming model and passes tap chunks through the speech gate into it
 * until the tap closes or the stream is abandoned. The consumer records its progress in a status,
 * which decides whether the finished stream is also reported as failed. The residency claim
 * travels with the request and ends up in the returned stream, or is released once the engine is
 * gone.
 */
#include "velto_core/asr/live_feed.hpp"

#include <fmt/format.h>

// g++ 12 takes the observer's std::function inside a moved LiveStream for uninitialised
// (a known false positive with std::function in std::optional at -O2).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "velto_asr/nemotron/loading.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/asr/onset_gate.hpp"

namespace velto_core::asr {
namespace {

namespace asr = velto_core::asr;
namespace models = velto_asr::models;
using velto_asr::asr_engine_error_fmt;
using velto_asr::nemotron::load_nemotron_model;

constexpr std::size_t kFeedStack = 2 * 1024 * 1024;

// Without a counter no gap is ever reported.
bool gap_counted(const velto_base::thread::DropCounter& gaps) { return gaps && gaps->load() != 0; }

// The engine loaded, checked and fed through the speech gate until the tap closes, or the failure's text.
[[nodiscard]] std::expected<std::unique_ptr<StreamingAsrEngine>, std::string> load_and_feed(LiveFeedRequest& request,
                                                                              asr::LiveFeedStatus& status,
                                                                              std::unique_ptr<StreamingAsrEngine>& engine,
                                                                              std::uint64_t& load_ms) {
  // The registry checks come first, so an unknown or disabled model fails before its folder is
  // resolved or anything is loaded.
  const auto* entry = models::find_catalog_entry(request.catalog, request.model_id);
  if (entry == nullptr) return std::unexpected(fmt::format("{} is not a registry entry", request.model_id));
  if (!entry->enabled) return std::unexpected(fmt::format("{} is disabled in the registry", request.model_id));
  auto folder = models::resolve_entry_dir(*entry);
  if (!folder) {
    return std::unexpected(fmt::format("nemotron artifact resolution failed: {}", asr_engine_error_fmt(folder.error())));
  }
  const auto& clock = request.lifecycle->clock();
  const auto load_start = clock.monotonic();
  auto loaded = load_nemotron_model(*folder, request.model_id);
  // Taken before the result is checked, so a failed load is timed as well.
  load_ms = velto_base::clock::elapsed_ms(load_start, clock.monotonic());
  if (!loaded) return std::unexpected(fmt::format("nemotron engine load failed: {}", asr_engine_error_fmt(loaded.error())));
  // Stored in the caller's variable, so that after a later error or exception the caller can
  // destroy the engine before it releases the claim.
  engine = std::move(*loaded);
  if (engine->model_id() != request.model_id) {
    return std::unexpected(fmt::format("streaming engine identity mismatch: requested {}, loaded {}", request.model_id,
                                       engine->model_id()));
  }
  engine->reset();
  std::unique_ptr<velto_asr::vad::VadEngine> vad;
  if (request.vad_factory) {
    auto made = request.vad_factory();
    if (made) {
      vad = std::move(*made);
    } else {
      velto_base::logging::warn("velto_core::asr", "the dictation's speech gate could not start; every sample is fed",
                                {{"error", made.error()}});
    }
  }
  // The detector is null when there is no factory or it failed; the gate then lets every sample
  // through.
  SpeechOnsetGate gate(std::move(vad));
  run_stream_feed_consumer(request.tap, request.tap_gaps, *engine, status, gate);
  // The engine is a reference to the caller's pointer, so it has to be moved explicitly; the
  // caller's pointer is null afterwards.
  return std::move(engine);
}

}  // namespace

void run_stream_feed_consumer(TapReceiver& tap, const velto_base::thread::DropCounter& tap_gaps,
                              StreamingAsrEngine& engine, asr::LiveFeedStatus& status, SpeechOnsetGate& gate) {
  // Set before the first wait, so an early exit at a gap still leaves a decision in the status.
  status.vad_decision = gate.decision();
  while (true) {
    auto chunk = tap.recv();
    if (!chunk) {
      // Checked again at the close, because a chunk may have been dropped after the last one
      // received. It comes before the gate's held-back audio is fed, so no audio with a hole is
      // completed.
      if (gap_counted(tap_gaps)) {
        asr::abandon_live_stream(status, asr::kTapGapDetected, asr::kTapGapDetail);
        return;
      }
      // A dictation the detector doubted throughout: the recogniser decides on all of it.
      if (const auto doubted = gate.finish(); !doubted.empty()) asr::push_feed_chunk(status, engine, doubted, asr::kGrainSamples);
      status.vad_decision = gate.decision();
      return;
    }
    // A refused chunk means this stream has a hole; nothing after it is worth feeding.
    if (gap_counted(tap_gaps)) {
      asr::abandon_live_stream(status, asr::kTapGapDetected, asr::kTapGapDetail);
      return;
    }
    // The result may be empty while the gate still waits for speech, and longer than this chunk
    // once it opens, since the audio held since the press comes with it.
    const auto admitted = gate.admit(*chunk);
    if (!admitted.empty()) asr::push_feed_chunk(status, engine, admitted, asr::kGrainSamples);
    status.vad_decision = gate.decision();
    // Feeding can itself abandon the stream; the decision is stored first so that it is not lost.
    if (status.abandoned) return;
  }
}

LiveFeedResult run_nemotron_feed(LiveFeedRequest& request) {
  // Declared outside the try block, so the engine survives an exception and is destroyed in the
  // right order below.
  std::unique_ptr<StreamingAsrEngine> engine;
  std::expected<std::unique_ptr<StreamingAsrEngine>, std::string> outcome;
  asr::LiveFeedStatus status;
  std::uint64_t load_ms = 0;
  try {
    {
      // The block gives the lock back before the slow model load, so other users of the slot do
      // not wait for it.
      auto guard = asr::asr_lock_recovering(*request.lifecycle);
      (void)asr::asr_evict_locked(guard.slot(), asr::kEvictRequested);
    }
    outcome = load_and_feed(request, status, engine, load_ms);
  } catch (...) {
    outcome = std::unexpected(std::string("streaming consumer panicked"));
  }
  // The consumer may have left early with the tap still open, and nothing reads from it after this
  // point.
  request.tap.release();
  if (!outcome) {
    asr::notify_failure_observer(request.observer, outcome.error());
    // The engine goes before the claim. In the other order another engine could be loaded while
    // this one still takes up memory.
    engine.reset();
    request.claim.release();
    return std::unexpected(outcome.error());
  }
  // An abandoned stream is still returned as a result, with its status; the observer is told in
  // addition.
  if (status.abandoned) {
    asr::notify_failure_observer(request.observer,
                                 fmt::format("streaming consumer failed: {}", status.kind.value_or("")));
  }
  // The observer is moved away here, so every notification has to come before this line.
  asr::LiveStream stream(std::move(*outcome), std::move(request.claim), status, std::move(request.observer));
  stream.load_ms = load_ms;
  return stream;
}

NemotronFeedHandle::NemotronFeedHandle(velto_base::thread::Worker<LiveFeedResult> worker)
    : worker_(std::move(worker)) {}

std::expected<NemotronFeedHandle, std::string> spawn_nemotron_feed(LiveFeedRequest request) {
  // The request holds a claim that cannot be copied; behind a shared pointer the thread's body can
  // be.
  auto shared = std::make_shared<LiveFeedRequest>(std::move(request));
  // The feed ends when its tap closes; it has no use for the stop token.
  auto worker = velto_base::thread::Worker<LiveFeedResult>::spawn(
      "velto-nemotron-feed",
      [shared](velto_base::thread::WorkerControl&) mutable {
        // Takes the pointer out of the closure, so the request can be freed when the body returns
        // and not only when the worker is destroyed.
        auto owned = std::move(shared);
        return run_nemotron_feed(*owned);
      },
      velto_base::thread::SpawnOptions{kFeedStack});
  if (!worker) {
    // The body never ran: dropping it here releases the claim and closes the tap.
    return std::unexpected(worker.error());
  }
  return NemotronFeedHandle(std::move(*worker));
}

}  // namespace velto_core::asr
