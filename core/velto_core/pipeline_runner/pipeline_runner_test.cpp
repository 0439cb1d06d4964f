/*
 * Runs whole dictations through the finish stage and checks the delivered text against the trace,
 * once with a backend that hands the input back and once with a scripted cleanup answer.
 * Normalisation turns spelled numbers into digits before cleanup, and the stage restores them if
 * cleanup undoes that.
 */
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using cleanup::CleanupOutcome;
using testing::Runner;

// No outcome is set on the backend, so it returns the preserved input without attempts; the cost
// list and the model provider therefore stay empty.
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

// The scripted answer spells 23 out again; the stage must put the digits back yet keep the capital
// and the full stop that cleanup added.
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
  // The last attempt that ran names the provider, so the earlier failure does not show here.
  EXPECT_EQ(d.trace.engine.llm_provider, "anthropic");
  EXPECT_EQ(d.trace.engine.prompt_version, "cleanup/v4");
  // Counted after the digits are restored: "It is 23." has nine characters.
  EXPECT_EQ(d.trace.chars_dictated, 9u);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
