#include <gtest/gtest.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "velto_base/logging/log.hpp"
#include "velto_core/history/memory_store.hpp"
#include "velto_core/normalize/stage.hpp"
#include "velto_core/pipeline_runner/denoise_levels.hpp"
#include "velto_core/pipeline_runner/finish.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/pipeline_runner/store.hpp"
#include "velto_core/pipeline_runner/timeout.hpp"
#include "velto_core/pipeline_runner/trace_facts.hpp"
#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using cleanup::CleanupOutcome;

// Hands back a fixed outcome; the text of the input when none is set.
class FixedBackend final : public cleanup::CleanupBackend {
 public:
  std::optional<CleanupOutcome> outcome;
  mutable int calls = 0;
  velto_base::async::Task<CleanupOutcome> clean(cleanup::CleanupInput in) const override {
    ++calls;
    if (outcome) co_return *outcome;
    co_return cleanup::preserved_cleanup_outcome(std::move(in), std::nullopt);
  }
};

EngineDescriptor descriptor() {
  EngineDescriptor d;
  d.model_id = "parakeet-tdt";
  d.placement = velto_asr::cpu_placement();
  d.name = "parakeet-onnx";
  d.is_batch = true;
  return d;
}

struct Runner : ::testing::Test {
  velto_base::async::Runtime rt{2, 4};
  velto_base::clock::ManualClock clock;
  RunHeader header() {
    RunHeader h;
    h.trace_id = "trace-1";
    h.build = "1.0";
    h.input_device = "Mic";
    h.started = clock.monotonic();
    h.clock = &clock;
    return h;
  }
  std::shared_ptr<FixedBackend> backend = std::make_shared<FixedBackend>();
  std::shared_ptr<const normalize::NormalizeOptions> options = std::make_shared<normalize::NormalizeOptions>();

  FinishedDictation finish(AsrStageOutcome o, std::optional<normalize::NormalizeOutput> pre = std::nullopt) {
    return rt.block_on(finish_stage(header(), std::move(pre), std::move(o), backend, options));
  }
  AsrStageOutcome transcribed(std::string text) {
    velto_asr::AsrTranscript t;
    t.text = std::move(text);
    t.backend = "parakeet-onnx";
    t.model_id = "parakeet-tdt";
    return AsrStageOutcome{Transcribed{t, descriptor(), 80, 5000}, {}};
  }
};

TEST_F(Runner, CleanupDisabledDeliversTheNormalisedTextWithAPlainTrace) {
  auto d = finish(transcribed("it is twenty three"));
  EXPECT_EQ(d.raw_text, "it is twenty three");
  EXPECT_EQ(d.delivered_text, "it is 23");
  EXPECT_EQ(d.trace.outcome, trace::DictationOutcome::CleanupOnly);
  EXPECT_FALSE(d.trace.failed_stage);
  EXPECT_TRUE(d.trace.cost.attempts.empty());
  EXPECT_FALSE(d.trace.engine.llm_provider);
  EXPECT_EQ(d.trace.engine.asr_model, "parakeet-tdt");
  EXPECT_EQ(d.trace.engine.asr_backend, "cpu");
  EXPECT_EQ(d.trace.timings_ms.asr, 80u);
  EXPECT_EQ(d.trace.words_dictated, 3u);
  EXPECT_EQ(d.trace.normalize.edits, 1u);
  ASSERT_TRUE(d.trace.asr_placement);
  EXPECT_EQ(d.trace.asr_placement->model_id, "parakeet-tdt");
  EXPECT_EQ(d.trace.machine.os, "linux");
}

TEST_F(Runner, CleanupThatSpellsAWrittenFormBackIsReasserted) {
  velto_base::logging::CaptureSink logs;
  backend->outcome = CleanupOutcome{"It is twenty three.", {{"openai", "gpt", cleanup::AttemptFailed{"boom"}},
                                                            {"anthropic", "claude", cleanup::AttemptSucceeded{5, 6, 0.5, 30, "cleanup/v4"}}},
                                    std::nullopt, std::nullopt, "trace-1"};
  auto d = finish(transcribed("it is twenty three"));
  EXPECT_EQ(d.delivered_text, "It is 23.");
  EXPECT_EQ(d.trace.normalize.reasserted, 1u);
  auto warn = logs.find("cleanup altered normalized spans; re-assertion applied");
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_TRUE(warn[0].field("rules").starts_with("[\"")) << warn[0].field("rules");
  // Both attempts are in the cost; the totals are the success's.
  ASSERT_EQ(d.trace.cost.attempts.size(), 2u);
  EXPECT_FALSE(d.trace.cost.attempts[0].success);
  EXPECT_EQ(d.trace.cost.total_tokens_out, 6u);
  EXPECT_EQ(d.trace.engine.llm_provider, "anthropic");
  EXPECT_EQ(d.trace.engine.prompt_version, "cleanup/v4");
  EXPECT_EQ(d.trace.chars_dictated, 9u);
}

TEST_F(Runner, LocalFailureKindsAndTheReadyTimeoutHandOver) {
  velto_base::logging::CaptureSink logs;
  backend->outcome = CleanupOutcome{"hello", {{"local", "qwen", cleanup::AttemptFailed{"spawn_failed"}}}, "r", std::nullopt, {}};
  auto spawn = finish(transcribed("hello"));
  EXPECT_EQ(spawn.trace.cleanup_failure, "spawn_failed");
  EXPECT_EQ(spawn.trace.engine.llm_provider, "local");
  EXPECT_FALSE(spawn.trace.engine.prompt_version);
  EXPECT_EQ(spawn.cleanup_reason, "r");

  backend->outcome = CleanupOutcome{"hello", {{"openai", "gpt", cleanup::AttemptFailed{"ready_timeout"}}}, "r", std::nullopt, {}};
  EXPECT_FALSE(finish(transcribed("hello")).trace.cleanup_failure);

  backend->outcome = CleanupOutcome{"hello", {{"local", "qwen", cleanup::AttemptFailed{"ready_timeout"}}}, "r", std::nullopt, {}};
  auto ready = finish(transcribed("hello"));
  EXPECT_EQ(ready.trace.cleanup_failure, "ready_timeout");
  EXPECT_EQ(ready.trace.failed_stage, "cleanup");
  EXPECT_EQ(ready.delivered_text, "hello");
  EXPECT_FALSE(ready.cleanup_reason);
  EXPECT_TRUE(logs.contains("local model server was still starting when this dictation's readiness budget, or the "
                            "start's own cap, ran out; preserving the normalized transcript"));

  backend->outcome = CleanupOutcome{"hello", {{"local", "qwen", cleanup::AttemptSkipped{}}}, std::nullopt, std::nullopt, {}};
  auto arriving = finish(transcribed("hello"));
  EXPECT_EQ(arriving.trace.cleanup_skipped, "model_arriving");
  EXPECT_TRUE(arriving.trace.cost.attempts.empty());
}

TEST_F(Runner, FailuresNoSpeechAndDegradedNormalisationDeliverNothing) {
  velto_base::logging::CaptureSink logs;
  auto f = finish(AsrStageOutcome{AsrStageFailure{"failed at /home/me/model.onnx", std::string("parakeet-tdt"), 900, false}, {}});
  EXPECT_EQ(f.trace.failed_stage, "asr");
  EXPECT_EQ(f.trace.engine.asr_model, "parakeet-tdt");
  EXPECT_EQ(f.trace.engine.asr, "unknown");
  EXPECT_EQ(f.trace.failure->error, "failed at <path redacted>");
  EXPECT_TRUE(f.delivered_text.empty());
  EXPECT_TRUE(logs.contains("asr failed before an engine identity was available"));

  auto ns = finish(AsrStageOutcome{NoSpeech{"parakeet-tdt", std::nullopt, 700, 30}, {}});
  EXPECT_EQ(ns.trace.outcome, trace::DictationOutcome::NoSpeech);
  EXPECT_EQ(ns.trace.timings_ms.asr, 30u);

  normalize::NormalizeOutput degraded;
  degraded.text = "x";
  degraded.degraded = true;
  auto dn = finish(transcribed("hello"), degraded);
  EXPECT_EQ(dn.trace.failed_stage, "normalize");
  EXPECT_EQ(dn.raw_text, "hello");
  EXPECT_TRUE(dn.delivered_text.empty());
  EXPECT_EQ(backend->calls, 0);
}

TEST_F(Runner, WatchdogOutcomeDeliversThePreservedTranscript) {
  velto_base::logging::CaptureSink logs;
  auto n = normalize::stage::run_normalize_stage("meet at twenty three", normalize::NormalizeOptions{});
  auto d = cleanup_watchdog_outcome(header(), 4000, 10, PreservedTranscript{"meet at twenty three", n}, std::nullopt);
  EXPECT_EQ(d.delivered_text, "meet at 23");
  EXPECT_EQ(d.trace.failed_stage, "cleanup");
  EXPECT_EQ(d.trace.words_dictated, 3u);
  EXPECT_EQ(d.trace.engine.asr, "unknown");
  auto ev = logs.find("cleanup watchdog fired: dictation exceeded the cleanup-stage budget (F-18 watch_async); "
                      "preserving the normalized transcript, if one exists");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].field("timeout_secs"), "10");
  // Pasted afterwards: pasted with the cleanup stage still named.
  auto pasted = apply_inject_outcome(d, InjectionResult{InjectPasted{}, 12});
  EXPECT_EQ(pasted.trace.outcome, trace::DictationOutcome::Pasted);
  EXPECT_EQ(pasted.trace.failed_stage, "cleanup");

  auto empty = cleanup_watchdog_outcome(header(), 0, 10, std::nullopt, descriptor());
  EXPECT_TRUE(empty.delivered_text.empty());
  EXPECT_EQ(empty.trace.engine.asr, "parakeet-onnx");

  EXPECT_EQ(remaining_budget(clock.monotonic() + 1s, 10s, clock), 10s);
  EXPECT_EQ(remaining_budget(clock.monotonic() - 12s, 10s, clock), 0s);
}

TEST_F(Runner, InjectionOutcomesAndFailureBeforeFinish) {
  auto before = fail_before_finish(header(), "capture", "device at /dev/snd/pcm gone", 0, std::nullopt);
  EXPECT_EQ(before.trace.failed_stage, "capture");
  EXPECT_EQ(before.trace.failure->stage, "capture");
  EXPECT_EQ(before.trace.failure->error, "device at <path redacted> gone");
  EXPECT_EQ(before.trace.failure->audio_duration_ms, 0u);
  EXPECT_FALSE(before.trace.process_rss_peak_mb);
  EXPECT_EQ(before.trace.engine.asr, "unknown");

  auto base = finish(transcribed("hello"));
  base.trace.timings_ms.e2e.reset();
  auto cf = apply_inject_outcome(base, InjectionResult{InjectClipboardFallback{"slow", trace::ClipboardFallbackCause::TimedOut}, 7});
  EXPECT_EQ(cf.trace.outcome, trace::DictationOutcome::ClipboardFallback);
  EXPECT_EQ(cf.trace.clipboard_fallback_cause, trace::ClipboardFallbackCause::TimedOut);
  EXPECT_FALSE(cf.trace.failure);
  EXPECT_EQ(cf.trace.timings_ms.e2e, 7u);

  auto failed = apply_inject_outcome(base, InjectionResult{InjectFailed{"paste failed in /tmp/x"}, 3});
  EXPECT_EQ(failed.trace.failed_stage, "inject");
  EXPECT_EQ(failed.trace.failure->os, "linux");
  EXPECT_EQ(failed.trace.failure->error, "paste failed in <path redacted>");
  base.trace.failed_stage = "cleanup";
  EXPECT_EQ(apply_inject_outcome(base, InjectionResult{InjectFailed{"x"}, 3}).trace.failed_stage, "cleanup");
}

TEST_F(Runner, SettlingAndTraceFacts) {
  RunHeader h = header();
  const auto release = clock.monotonic();
  clock.advance(300ms);
  auto settled = settle_recognition_result(AsrStageOutcome{NoSpeech{"m", std::nullopt, 1, 120}, {{}, 4, true, true}}, release, clock);
  EXPECT_EQ(settled.no_speech()->recognition_ms, 300u);
  EXPECT_EQ(settled.facts.segment_count, 4u);
  auto failed = settle_recognition_result(AsrStageOutcome{AsrStageFailure{"x", std::string("m"), 1, true}, {{}, 4, true, true}}, release, clock);
  EXPECT_TRUE(failed.failure()->timed_out);
  EXPECT_EQ(failed.facts.segment_count, 0u);
  EXPECT_FALSE(failed.facts.segmented);

  EXPECT_EQ(parse_cleanup_failure_kind("ready_timeout"), CleanupFailureKind::ReadyTimeout);
  EXPECT_FALSE(parse_cleanup_failure_kind("Ready_timeout"));
  EXPECT_FALSE(parse_cleanup_failure_kind("ready_timeout "));

  h.replay_corpus_id = "c7";
  h.hotkey_ms = 12;
  clock.advance(40ms);
  auto t = new_dictation_trace(h, trace::MachineInfo{.os = "linux"}, 900, 5);
  EXPECT_EQ(trace::audio_source_text(t.audio.source), "replay:c7");
  EXPECT_EQ(t.timings_ms.e2e, 340u);
  EXPECT_EQ(t.timings_ms.capture, 900u);
  EXPECT_EQ(t.outcome, trace::DictationOutcome::Failed);
}

TEST(CaptureLevels, RoundsAddsAndWarnsWhenPhasesExceedTheCapture) {
  velto_base::logging::CaptureSink logs;
  trace::DictationTrace t;
  t.timings_ms.capture = 100;
  CaptureFigures f;
  f.denoise = DenoiseFigures{1.5, std::nullopt, std::make_pair(-52.0f, -61.5f)};
  f.downmix_ms = 40;
  f.high_pass_ms = 30;
  f.resample_ms = 20;
  f.denoise_ms = 10;
  f.fan_out_ms = 5;
  f.ring_wait_ms = -0.4f;
  f.capture_open = 2500us;
  f.ring_overruns = 2;
  auto out = apply_capture_levels(t, f);
  EXPECT_EQ(out.timings_ms.denoise_compute, 2u);
  EXPECT_EQ(out.timings_ms.denoise, 2u);
  EXPECT_FLOAT_EQ(*out.audio.noise_floor_drop_db, 9.5f);
  EXPECT_EQ(out.timings_ms.capture_breakdown->ring_wait, 0u);
  EXPECT_EQ(out.timings_ms.capture_open, 2u);
  EXPECT_EQ(out.audio.ring_overruns, 2u);
  auto w = logs.find(
      "capture sub-timings sum to more CPU than their parent `capture` (docs/rules/telemetry.md rule 4's parent bound); "
      "the capture chain did not keep up with realtime on this dictation, or a phase is being measured twice");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field("capture_cpu_ms"), "105");
  EXPECT_EQ(apply_capture_levels(t, std::nullopt), t);
  f.resample_ms = 2.5f;
  EXPECT_EQ(apply_capture_levels(t, f).timings_ms.capture_breakdown->resample, 3u);
}

// A store whose insert waits for the test, or fails.
class GatedStore final : public history::MemoryTraceStore {
 public:
  std::shared_future<void> gate;
  bool fail = false;
  history::StoreResult<void> insert(history::HistoryEntry e) override {
    if (gate.valid()) gate.wait();
    if (fail) return std::unexpected(history::TraceStoreError::operation("disk full"));
    return MemoryTraceStore::insert(std::move(e));
  }
};

TEST_F(Runner, StoreStageIsFailOpenAndBounded) {
  velto_base::logging::CaptureSink logs;
  watchdog::ManualStageTimer timer(clock);
  watchdog::WatchContext ctx{&rt, &timer};
  auto orphans = watchdog::new_orphan_counter();
  auto store = std::make_shared<GatedStore>();
  history::HistoryEntry e{finish(transcribed("hello")).trace, "hello", "hello", 5};

  EXPECT_TRUE(std::holds_alternative<StoreStored>(rt.block_on(run_store_stage(ctx, e, 5s, "trace-1", store, orphans))));

  store->fail = true;
  auto failed = rt.block_on(run_store_stage(ctx, e, 5s, "trace-1", store, orphans));
  EXPECT_EQ(std::get<StoreFailed>(failed).reason, "trace store operation failed: disk full");
  EXPECT_EQ(logs.find("trace store insert failed; dictation text not persisted to history (fail-open, "
                      "docs/rules/architecture.md A-Failure -- the trace and resolved injection outcome are unaffected)")
                .size(),
            1u);

  store->fail = false;
  std::promise<void> release;
  store->gate = release.get_future().share();
  e.trace.trace_id = "late";
  auto fut = asio::co_spawn(rt.executor(), run_store_stage(ctx, e, 5s, "late", store, orphans), asio::use_future);
  while (timer.sleepers() == 0) std::this_thread::sleep_for(1ms);
  timer.advance(5s);
  EXPECT_TRUE(std::holds_alternative<StoreTimedOut>(fut.get()));
  EXPECT_EQ(orphans->load(), 1u);
  release.set_value();
  for (int i = 0; i < 10000 && orphans->load() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(orphans->load(), 0u);
  EXPECT_TRUE(*store->get("late"));
}

}  // namespace
}  // namespace velto_core::pipeline_runner
