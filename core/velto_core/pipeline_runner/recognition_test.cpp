/*
 * Drives the recognition stage over a segmentation consumer and checks how it ends: with text, no
 * speech or a failure. Tests send samples through a channel and release the sender, which ends the
 * consumer's input and lets the stage's join return. The timeout test holds the sender back
 * instead, so the join is still blocked when the manual timer moves.
 */
#include "velto_core/pipeline_runner/recognition_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using segmentation::testing::cat;
using segmentation::testing::tone;
using testing::Recognition;

TEST_F(Recognition, BudgetsFollowTheAudio) {
  // The budget is four times the audio plus 5 s, so 10 s gives 40000 + 5000. For 30 s the product
  // 120000 is cut to 115000 before the 5000 is added. A zero sample rate counts as no audio and
  // leaves the 5000 alone.
  EXPECT_EQ(recognition_budget_for(10000), 45000ms);
  EXPECT_EQ(recognition_budget_for(30000), 120000ms);
  EXPECT_EQ(recognition_budget_for(audio_duration_ms_of(16000, 0)), 5000ms);
}

TEST_F(Recognition, SegmentedTextFromTheExpectedEngineIsTranscribed) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto c = start(std::move(rx));
  // Levels 10 and 20 are the keys the fixture's lifecycle maps to "hello" and "world"; the 1200 ms
  // at level 0 between them splits the audio into two segments.
  tx.send(cat({tone(600, 10), tone(1200, 0), tone(600, 20)}));
  tx.release();
  auto o = run(std::move(c), inputs("word-model", 2400));
  const auto* t = o.transcribed();
  ASSERT_TRUE(t) << (o.failure() ? o.failure()->message : "no speech");
  EXPECT_EQ(t->transcript.text, "hello world");
  EXPECT_EQ(t->descriptor.model_id, "word-model");
  EXPECT_TRUE(o.facts.segmented);
  EXPECT_EQ(o.facts.segment_count, 2u);
}

TEST_F(Recognition, EmptyResultsIdentityChecksAndUnavailableConsumers) {
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto c = start(std::move(rx));
    tx.release();
    auto o = run(std::move(c), inputs("word-model", 0));
    ASSERT_TRUE(o.no_speech());
    EXPECT_FALSE(o.no_speech()->descriptor);
  }
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto c = start(std::move(rx));
    tx.release();
    // The same empty channel as above, but 800 ms of audio is claimed: without a silence verdict,
    // a missing engine identity is a failure and not "no speech".
    auto o = run(std::move(c), inputs("word-model", 800));
    EXPECT_EQ(o.failure()->message, "segmentation result identity unavailable");
  }
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto c = start(std::move(rx));
    tx.send(tone(600, 10));
    tx.release();
    auto o = run(std::move(c), inputs("other-model", 600));
    EXPECT_EQ(o.failure()->message, "segmentation result identity mismatched");
    // The resident engine is word-model, not the model asked for, so the failure keeps the bare
    // expected id.
    EXPECT_TRUE(std::holds_alternative<std::string>(o.failure()->identity));
  }
  auto u = run(UnavailableConsumer{trace::AsrFallbackReason::ConsumerSpawnFailed}, inputs("word-model", 600));
  EXPECT_EQ(u.failure()->message, "live ASR consumer unavailable: consumer_spawn_failed");
  EXPECT_FALSE(u.failure()->timed_out);
}

TEST_F(Recognition, AJoinPastTheBudgetTimesOutAndLeavesAnOrphanUntilTheConsumerEnds) {
  velto_base::logging::CaptureSink logs;
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto c = start(std::move(rx));
  auto fut = spawn(std::move(c), inputs("word-model", 1000));
  while (timer_sleepers() == 0) std::this_thread::sleep_for(1ms);
  // 1000 ms of audio gives 4000 + 5000 ms, so 9 s is exactly the budget. The loop before it makes
  // sure the watch is already waiting when time moves.
  advance_timer(9s);
  auto o = fut.get();
  EXPECT_EQ(o.failure()->message, "segmentation join watchdog timed out");
  EXPECT_TRUE(o.failure()->timed_out);
  EXPECT_EQ(orphans->load(), 1u);
  // Only now can the abandoned join return. The count falls on another thread, hence the polling.
  tx.release();
  for (int i = 0; i < 10000 && orphans->load() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(orphans->load(), 0u);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
