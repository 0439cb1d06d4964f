/*
 * Checks settling, the parsing of failure kinds and the starting trace on a clock moved by hand,
 * so the times are exact. The clock steps add up through the test, so the blocks depend on their
 * order.
 */
#include "velto_core/pipeline_runner/trace_facts.hpp"

#include <gtest/gtest.h>

#include "velto_core/cleanup/cleanup.hpp"
#include "velto_core/pipeline_runner/pipeline_runner_test_support.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using testing::Runner;

TEST_F(Runner, SettlingAndTraceFacts) {
  RunHeader h = header();
  const auto release = clock.monotonic();
  clock.advance(300ms);
  auto settled = settle_recognition_result(AsrStageOutcome{NoSpeech{"m", std::nullopt, 1, 120}, {{}, 4, true, true}}, release, clock);
  // The 120 ms given is raised to the 300 ms since the release.
  EXPECT_EQ(settled.no_speech()->recognition_ms, 300u);
  EXPECT_EQ(settled.facts.segment_count, 4u);
  auto failed = settle_recognition_result(AsrStageOutcome{AsrStageFailure{"x", std::string("m"), 1, true}, {{}, 4, true, true}}, release, clock);
  EXPECT_TRUE(failed.failure()->timed_out);
  // The same facts went in as above, but a failure loses them.
  EXPECT_EQ(failed.facts.segment_count, 0u);
  EXPECT_FALSE(failed.facts.segmented);

  EXPECT_EQ(llm::local_runtime::parse_failure_kind("ready_timeout"), cleanup::CleanupFailureKind::ReadyTimeout);
  // Names must match exactly: a capital letter or a trailing space is refused.
  EXPECT_FALSE(llm::local_runtime::parse_failure_kind("Ready_timeout"));
  EXPECT_FALSE(llm::local_runtime::parse_failure_kind("ready_timeout "));

  h.replay_corpus_id = "c7";
  h.hotkey_ms = 12;
  clock.advance(40ms);
  auto t = new_dictation_trace(h, trace::MachineInfo{.os = "linux"}, 900, 5);
  EXPECT_EQ(trace::audio_source_text(t.audio.source), "replay:c7");
  // The header was made before both clock steps: 300 + 40 = 340.
  EXPECT_EQ(t.timings_ms.e2e, 340u);
  EXPECT_EQ(t.timings_ms.capture, 900u);
  EXPECT_EQ(t.outcome, trace::DictationOutcome::Failed);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
