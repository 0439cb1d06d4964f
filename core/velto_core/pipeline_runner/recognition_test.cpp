#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/asr/fake_engine_test_support.hpp"
#include "velto_core/hotkey/reaper.hpp"
#include "velto_core/pipeline_runner/segmentation_trace.hpp"
#include "velto_core/segmentation/test_support.hpp"
#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using segmentation::testing::cat;
using segmentation::testing::tone;

struct Recognition : ::testing::Test {
  velto_base::async::Runtime rt{2, 4};
  velto_base::clock::ManualClock clock;
  watchdog::ManualStageTimer timer{clock};
  watchdog::WatchContext ctx{&rt, &timer};
  watchdog::OrphanCounter orphans = watchdog::new_orphan_counter();
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::shared_ptr<asr::AsrLifecycle> lifecycle =
      segmentation::testing::word_lifecycle({{10, "hello"}, {20, "world"}}, calls);
  velto_base::thread::DropCounter dropped = velto_base::thread::new_drop_counter();

  SegmentationConsumer start(velto_base::thread::Receiver<std::vector<float>> rx) {
    segmentation::SegmentationInputs in;
    in.tap = std::move(rx);
    in.dropped = dropped;
    in.vad_factory = [] {
      return std::expected<std::unique_ptr<segmentation::VadEngine>, std::string>(
          std::make_unique<segmentation::testing::LoudnessVad>());
    };
    in.lifecycle = lifecycle;
    in.model_id = "word-model";
    auto h = segmentation::spawn_segmentation_consumer(std::move(in));
    EXPECT_TRUE(h);
    return SegmentationConsumer{std::move(*h), dropped};
  }
  AsrStageInputs inputs(std::string expected, std::uint64_t audio_ms) {
    return AsrStageInputs{clock.monotonic(), recognition_budget_for(audio_ms), 5s, "t1", lifecycle,
                          std::move(expected), orphans, audio_ms, &clock};
  }
  AsrStageOutcome run(LiveAsrConsumer c, AsrStageInputs in) { return rt.block_on(run_asr_stage(ctx, std::move(c), std::move(in))); }
};

TEST_F(Recognition, BudgetsFollowTheAudio) {
  EXPECT_EQ(recognition_budget_for(10000), 45000ms);
  EXPECT_EQ(recognition_budget_for(30000), 120000ms);
  EXPECT_EQ(recognition_budget_for(audio_duration_ms_of(16000, 0)), 5000ms);
}

TEST_F(Recognition, SegmentedTextFromTheExpectedEngineIsTranscribed) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto c = start(std::move(rx));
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
  auto fut = asio::co_spawn(rt.executor(), run_asr_stage(ctx, std::move(c), inputs("word-model", 1000)), asio::use_future);
  while (timer.sleepers() == 0) std::this_thread::sleep_for(1ms);
  timer.advance(9s);
  auto o = fut.get();
  EXPECT_EQ(o.failure()->message, "segmentation join watchdog timed out");
  EXPECT_TRUE(o.failure()->timed_out);
  EXPECT_EQ(orphans->load(), 1u);
  tx.release();
  for (int i = 0; i < 10000 && orphans->load() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(orphans->load(), 0u);
}

TEST_F(Recognition, TapGapAbortIsAFailureWithItsText) {
  velto_base::logging::CaptureSink logs;
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto c = start(std::move(rx));
  dropped->store(2);
  tx.send(tone(100, 10));
  tx.release();
  auto o = run(std::move(c), inputs("word-model", 100));
  EXPECT_TRUE(o.failure()->message.starts_with("segmentation abandoned: the capture tap reported a dropped chunk"));
  auto ev = logs.find("segmentation failed; discarding partial output");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].field("segmentation_abandoned_reason"), "dropped");
}

asr::NemotronFeedHandle feed_handle(asr::LiveFeedResult result, std::function<void()> before = {}) {
  auto r = std::make_shared<asr::LiveFeedResult>(std::move(result));
  auto w = velto_base::thread::Worker<asr::LiveFeedResult>::spawn(
      "velto-nemotron-feed", [r, before](velto_base::thread::WorkerControl&) {
        if (before) before();
        return std::move(*r);
      });
  return asr::NemotronFeedHandle(std::move(*w));
}

TEST_F(Recognition, StreamingFinalizeAndItsFailures) {
  auto log = std::make_shared<asr::testing::FakeEngineLog>();
  auto stream = [&](std::string model) {
    auto flag = std::make_shared<std::atomic<bool>>(true);
    return asr::LiveStream(std::make_unique<asr::testing::FakeEngine>(std::move(model), log), asr::ResidencyClaim(flag));
  };
  auto ok = run(StreamingConsumer{feed_handle(stream("nemo")), dropped}, inputs("nemo", 1000));
  ASSERT_TRUE(ok.transcribed()) << ok.failure()->message;
  EXPECT_EQ(ok.transcribed()->transcript.text, "final");
  EXPECT_FALSE(ok.facts.segmented);

  auto mismatch = run(StreamingConsumer{feed_handle(stream("other")), dropped}, inputs("nemo", 1000));
  EXPECT_EQ(mismatch.failure()->message, "streaming result identity mismatched");

  auto err = run(StreamingConsumer{feed_handle(std::unexpected(std::string("no model"))), dropped}, inputs("nemo", 1000));
  EXPECT_EQ(err.failure()->message, "streaming consumer failed: no model");

  // The budget runs out as the consumer ends: whether the join's watchdog or the finalize check
  // sees it first depends on the threads, but either way the stream is released, not finalized.
  const int finalizes = log->finalizes;
  auto late = run(StreamingConsumer{feed_handle(stream("nemo"), [this] { clock.advance(9s); }), dropped},
                  inputs("nemo", 1000));
  EXPECT_THAT(late.failure()->message,
              ::testing::AnyOf("streaming join watchdog timed out",
                               "release-time ASR budget exhausted before streaming finalize"));
  EXPECT_TRUE(late.failure()->timed_out);
  EXPECT_EQ(log->finalizes, finalizes);
}

TEST_F(Recognition, ReaperWaitsForACancelledConsumer) {
  velto_base::logging::CaptureSink logs;
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto c = start(std::move(rx));
  tx.send(tone(600, 10));
  auto reaped = rt.spawn_blocking([h = std::move(c.handle)]() mutable {
    return std::string(hotkey::reap_discarded_consumer(std::move(h)));
  });
  tx.release();
  EXPECT_EQ(rt.block_on(reaped.wait()).value(), "segmentation outcome discarded");
}

}  // namespace
}  // namespace velto_core::pipeline_runner
