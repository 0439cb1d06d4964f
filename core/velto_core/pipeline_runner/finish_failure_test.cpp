// The finish stage when cleanup, recognition or normalisation fails.
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using cleanup::CleanupOutcome;
using testing::Runner;

// Each case scripts the backend's attempt list and checks what the finish stage makes of it; the
// backend's text stays "hello" throughout, so only the bookkeeping differs.
TEST_F(Runner, LocalFailureKindsAndTheReadyTimeoutHandOver) {
  velto_base::logging::CaptureSink logs;
  // A local model that could not be spawned is recorded under its own failure kind, and the
  // outcome's reason "r" is passed on.
  backend->outcome = CleanupOutcome{"hello", {{"local", "qwen", cleanup::AttemptFailed{"spawn_failed"}}}, "r", std::nullopt, {}};
  auto spawn = finish(transcribed("hello"));
  EXPECT_EQ(spawn.trace.cleanup_failure, "spawn_failed");
  EXPECT_EQ(spawn.trace.engine.llm_provider, "local");
  EXPECT_FALSE(spawn.trace.engine.prompt_version);
  EXPECT_EQ(spawn.cleanup_reason, "r");

  // The same ready_timeout from a provider other than the local one leaves cleanup_failure empty:
  // the kind alone does not decide, the provider counts too.
  backend->outcome = CleanupOutcome{"hello", {{"openai", "gpt", cleanup::AttemptFailed{"ready_timeout"}}}, "r", std::nullopt, {}};
  EXPECT_FALSE(finish(transcribed("hello")).trace.cleanup_failure);

  // For the local provider a ready_timeout names cleanup as the failed stage, still delivers the
  // text, and drops the reason "r" that the spawn failure kept.
  backend->outcome = CleanupOutcome{"hello", {{"local", "qwen", cleanup::AttemptFailed{"ready_timeout"}}}, "r", std::nullopt, {}};
  auto ready = finish(transcribed("hello"));
  EXPECT_EQ(ready.trace.cleanup_failure, "ready_timeout");
  EXPECT_EQ(ready.trace.failed_stage, "cleanup");
  EXPECT_EQ(ready.delivered_text, "hello");
  EXPECT_FALSE(ready.cleanup_reason);
  EXPECT_TRUE(logs.contains("local model server was still starting when this dictation's readiness budget, or the "
                            "start's own cap, ran out; preserving the normalized transcript"));

  // A skipped local attempt is not a failure: it shows as a skip cause and, since skips are not
  // costed, the attempt list stays empty.
  backend->outcome = CleanupOutcome{"hello", {{"local", "qwen", cleanup::AttemptSkipped{}}}, std::nullopt, std::nullopt, {}};
  auto arriving = finish(transcribed("hello"));
  EXPECT_EQ(arriving.trace.cleanup_skipped, "model_arriving");
  EXPECT_TRUE(arriving.trace.cost.attempts.empty());
}

TEST_F(Runner, FailuresNoSpeechAndDegradedNormalisationDeliverNothing) {
  velto_base::logging::CaptureSink logs;
  // The failure carries only a model id, not a full engine descriptor, so the trace knows the
  // model while the engine's name stays "unknown".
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

  // The normalisation result is handed in ready-made, which lets the test set the degraded flag
  // directly. Its text "x" must not be delivered, while the raw transcript survives.
  normalize::NormalizeOutput degraded;
  degraded.text = "x";
  degraded.degraded = true;
  auto dn = finish(transcribed("hello"), degraded);
  EXPECT_EQ(dn.trace.failed_stage, "normalize");
  EXPECT_EQ(dn.raw_text, "hello");
  EXPECT_TRUE(dn.delivered_text.empty());
  // The counter covers the whole test, so none of the three dictations above reached cleanup.
  EXPECT_EQ(backend->calls, 0);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
