#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using cleanup::CleanupOutcome;
using testing::Runner;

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

}  // namespace
}  // namespace velto_core::pipeline_runner
