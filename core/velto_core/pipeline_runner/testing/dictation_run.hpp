#pragma once
// For tests and benchmarks only: what the dictation driver does after the capture ended,
// stage by stage, with the budgets it uses: recognition, the driver's own normalisation,
// the finish stage under its watch, delivery through an injector under the inject watch,
// and the store stage.
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "velto_asr/vad/silero_vad.hpp"
#include "velto_base/text/words.hpp"
#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"

namespace velto_core::pipeline_runner::testing {

// The real Silero detector, one per consumer.
inline segmentation::VadFactory silero_vad_factory() {
  return []() -> std::expected<std::unique_ptr<segmentation::VadEngine>, std::string> {
    auto v = velto_asr::vad::load_silero_vad(0.5f);
    if (!v) return std::unexpected(v.error());
    return std::make_unique<velto_asr::vad::SileroVad>(std::move(*v));
  };
}

// The capture tap's side: the audio in 20 ms chunks.
inline void send_capture(velto_base::thread::Sender<std::vector<float>>& tap, const std::vector<float>& audio) {
  for (std::size_t i = 0; i < audio.size(); i += 320) {
    tap.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                                audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 320))));
  }
}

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

inline velto_base::async::Task<DictationRun> run_after_capture(DictationServices s, RunHeader header,
                                                               LiveAsrConsumer consumer, std::string model_id,
                                                               std::uint64_t samples, std::uint32_t rate) {
  const auto& clock = *header.clock;
  const std::uint64_t audio_ms = audio_duration_ms_of(samples, rate);
  const auto release = clock.monotonic();
  auto recognition = run_asr_stage(
      s.ctx, std::move(consumer),
      AsrStageInputs{release, recognition_budget_for(audio_ms), std::chrono::seconds(5), header.trace_id, s.lifecycle,
                     model_id, s.orphans, audio_ms, &clock});
  AsrStageOutcome outcome = co_await std::move(recognition);
  outcome = settle_recognition_result(std::move(outcome), release, clock);
  const SegmentationFacts facts = outcome.facts;

  std::uint32_t words = 0;
  std::optional<PreservedTranscript> preserved;
  std::optional<normalize::NormalizeOutput> precomputed;
  std::optional<EngineDescriptor> descriptor;
  if (const auto* t = outcome.transcribed()) {
    words = velto_base::text::count_unicode_words(t->transcript.text);
    auto n = normalize::stage::run_normalize_stage(t->transcript.text, *s.options);
    preserved = PreservedTranscript{t->transcript.text, n};
    precomputed = std::move(n);
    descriptor = t->descriptor;
  } else if (const auto* n = outcome.no_speech()) {
    descriptor = n->descriptor;
  }
  const auto cleanup_budget = cleanup::cleanup_budget_for_words(words);
  const auto finish_budget = 2 * cleanup_budget + std::chrono::milliseconds(2000);
  auto backend = s.cleanup(cleanup_budget);
  auto finish_watch = watchdog::watch_async<FinishedDictation>(
      s.ctx, watchdog::WatchedStage::Cleanup, finish_budget, header.trace_id,
      finish_stage(header, std::move(precomputed), std::move(outcome), backend, s.options));
  auto watched = co_await std::move(finish_watch);
  FinishedDictation done =
      watchdog::fired(watched)
          ? cleanup_watchdog_outcome(header, audio_ms,
                                     std::max<std::uint64_t>(1, static_cast<std::uint64_t>(finish_budget.count() / 1000)),
                                     std::move(preserved), std::move(descriptor))
          : std::move(std::get<0>(watched));
  done.trace.merge_decisions = facts.merge_decisions;
  done.trace.segment_count = facts.segment_count;
  done.trace.segmented = facts.segmented;
  done.trace.delivered_runaway = facts.delivered_runaway;

  if (!done.delivered_text.empty()) {
    const auto start = clock.monotonic();
    auto written = std::make_shared<std::atomic<bool>>(false);
    using Delivered = std::expected<void, inject::InjectError>;
    auto task = s.ctx.runtime->spawn_blocking([inj = s.injector, text = done.delivered_text, written]() -> Delivered {
      return inj->deliver_text(text, inject::PasteCombo::Standard, *written);
    });
    auto inject_watch = watchdog::watch_blocking<Delivered>(s.ctx, watchdog::WatchedStage::Inject, std::chrono::seconds(2),
                                                          header.trace_id, s.orphans, std::move(task));
    auto w = co_await std::move(inject_watch);
    InjectionResult r;
    r.inject_ms = velto_base::clock::elapsed_ms(start, clock.monotonic());
    if (watchdog::fired(w)) {
      if (*written) {
        r.form = InjectClipboardFallback{"delivery timed out", trace::ClipboardFallbackCause::TimedOut};
      } else {
        r.form = InjectFailed{"delivery timed out before the clipboard was written"};
      }
    } else if (auto& j = std::get<0>(w); !j) {
      r.form = InjectFailed{"delivery task panicked: " + j.error()};
    } else if (!*j) {
      const auto& e = j->error();
      if (std::holds_alternative<inject::PasteFailed>(e)) {
        r.form = InjectClipboardFallback{inject::inject_error_message(e), trace::ClipboardFallbackCause::PasteKeystrokeFailed};
      } else {
        r.form = InjectFailed{inject::inject_error_message(e)};
      }
    } else {
      r.form = InjectPasted{};
    }
    done = apply_inject_outcome(std::move(done), std::move(r));
  }

  DictationRun out;
  auto entry = history::history_entry_new(*s.store, done.trace, done.raw_text, done.delivered_text);
  auto storing = run_store_stage(s.ctx, std::move(entry), std::chrono::seconds(5), header.trace_id, s.store,
                                        s.orphans);
  out.stored = co_await std::move(storing);
  out.finished = std::move(done);
  co_return out;
}

}  // namespace velto_core::pipeline_runner::testing
