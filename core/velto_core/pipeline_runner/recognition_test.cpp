#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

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

  // The budget is spent just as the consumer ends: the join returned in time but nothing is
  // left, so the stream is released on the pool, never finalized. The clock moves on alone
  // (not through the timer) while the consumer waits at its gate, so the join's watch cannot
  // fire first.
  const int finalizes = log->finalizes;
  std::promise<void> go;
  auto gate = go.get_future().share();
  auto fut = asio::co_spawn(
      rt.executor(),
      run_asr_stage(ctx, StreamingConsumer{feed_handle(stream("nemo"), [gate] { gate.wait(); }), dropped},
                    inputs("nemo", 1000)),
      asio::use_future);
  while (timer.sleepers() == 0) std::this_thread::sleep_for(1ms);
  clock.advance(9s);
  go.set_value();
  auto late = fut.get();
  EXPECT_EQ(late.failure()->message, "release-time ASR budget exhausted before streaming finalize");
  EXPECT_TRUE(late.failure()->timed_out);
  EXPECT_EQ(log->finalizes, finalizes);
}

// A dropped chunk on the streaming path is recorded on the open stream, which the finalize
// then refuses: the text names the gap, and the engine is never asked to finalize.
TEST_F(Recognition, StreamingTapGapIsRecordedOnTheStreamAndTheFinalizeRefusesIt) {
  velto_base::logging::CaptureSink logs;
  auto log = std::make_shared<asr::testing::FakeEngineLog>();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  dropped->store(1);
  auto o = run(StreamingConsumer{feed_handle(asr::LiveStream(std::make_unique<asr::testing::FakeEngine>("nemo", log),
                                                             asr::ResidencyClaim(flag))),
                                 dropped},
               inputs("nemo", 1000));
  ASSERT_TRUE(o.failure());
  EXPECT_EQ(o.failure()->message,
            "streaming finalize failed: tap_gap_detected: asr inference failed: live stream abandoned (tap_gap_detected)");
  EXPECT_FALSE(o.failure()->timed_out);
  const auto* d = std::get_if<EngineDescriptor>(&o.failure()->identity);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->model_id, "nemo");
  EXPECT_EQ(log->finalizes, 0);
  auto ev = logs.find("capture-tap dropped a chunk before this streaming feed consumer could read it; abandoning the live stream");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].field("reason"), "tap_gap_detected");
}

// A finalize slower than its 5 s cap is given up at the cap even with budget to spare, and
// stays an orphan until it returns.
TEST_F(Recognition, AFinalizePastItsCapTimesOutAtTheCap) {
  velto_base::logging::CaptureSink logs;
  auto log = std::make_shared<asr::testing::FakeEngineLog>();
  std::promise<void> entered, go;
  auto gate = go.get_future().share();
  log->on_finalize = [&entered, gate] {
    entered.set_value();
    gate.wait();
  };
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto stream = asr::LiveStream(std::make_unique<asr::testing::FakeEngine>("nemo", log), asr::ResidencyClaim(flag));
  auto fut = asio::co_spawn(rt.executor(),
                            run_asr_stage(ctx, StreamingConsumer{feed_handle(std::move(stream)), dropped},
                                          inputs("nemo", 10000)),
                            asio::use_future);
  entered.get_future().wait();
  while (timer.sleepers() == 0) std::this_thread::sleep_for(1ms);
  timer.advance(5s);
  auto o = fut.get();
  EXPECT_EQ(o.failure()->message, "streaming finalize watchdog timed out");
  EXPECT_TRUE(o.failure()->timed_out);
  EXPECT_EQ(orphans->load(), 1u);
  auto ev = logs.find("stage watchdog fired; the underlying spawn_blocking task cannot be cancelled and is now tracked as an "
                      "orphan (docs/rules/architecture.md A-Threads)");
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].field("stage"), "stream_finalize");
  EXPECT_EQ(ev[0].field("budget_ms"), "5000");
  go.set_value();
  for (int i = 0; i < 10000 && orphans->load() != 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(orphans->load(), 0u);
}

// A consumer that panics never hands on what it decoded. A panic the body caught is an abort
// (the engine it was using is evicted); a thread that died of one is reported as a panic; a
// streaming consumer that died likewise.
TEST_F(Recognition, ConsumerPanicsBecomeFailuresWithoutText) {
  velto_base::logging::CaptureSink logs;
  {
    auto boom = std::make_shared<std::atomic<bool>>(true);
    lifecycle = segmentation::testing::word_lifecycle({{10, "hello"}}, calls, [boom]() -> bool {
      if (*boom) throw std::runtime_error("engine blew up");
      return false;
    });
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto c = start(std::move(rx));
    tx.send(cat({tone(600, 10), tone(1200, 0), tone(600, 10)}));
    tx.release();
    auto o = run(std::move(c), inputs("word-model", 2400));
    ASSERT_TRUE(o.failure());
    EXPECT_EQ(o.failure()->message, "segmentation asr failure: segmentation consumer panicked");
    EXPECT_TRUE(std::holds_alternative<std::string>(o.failure()->identity));  // evicted: nothing resident
    EXPECT_FALSE(o.facts.segmented);
    auto ev = logs.find("segmentation failed; discarding partial output");
    ASSERT_EQ(ev.size(), 1u);
    EXPECT_EQ(ev[0].field("segmentation_abandoned_reason"), "asr");
  }
  {
    auto slot = std::make_shared<std::optional<segmentation::SegmentationResult>>();
    auto died = velto_base::thread::spawn("velto-segmentation", [] { throw std::runtime_error("escaped"); });
    ASSERT_TRUE(died);
    auto o = run(SegmentationConsumer{segmentation::SegmentationHandle(std::move(*died), slot), dropped},
                 inputs("word-model", 600));
    ASSERT_TRUE(o.failure());
    EXPECT_EQ(o.failure()->message, "segmentation consumer panicked");
    EXPECT_FALSE(o.failure()->timed_out);
  }
  {
    auto o = run(StreamingConsumer{feed_handle(std::unexpected(std::string("unused")),
                                               [] { throw std::runtime_error("feed blew up"); }),
                                   dropped},
                 inputs("nemo", 1000));
    ASSERT_TRUE(o.failure());
    EXPECT_EQ(o.failure()->message, "streaming consumer panicked");
    EXPECT_EQ(std::get<std::string>(o.failure()->identity), "nemo");
  }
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

// Whatever a discarded consumer ends with, the reaper throws it away and names it; a
// streaming engine it holds is let go without a finalize.
TEST_F(Recognition, ReaperNamesWhatEachDiscardedConsumerEndedWith) {
  velto_base::logging::CaptureSink logs;
  auto log = std::make_shared<asr::testing::FakeEngineLog>();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  auto reap = [&](hotkey::DiscardedConsumer c) {
    auto reaped = rt.spawn_blocking([c = std::move(c)]() mutable { return std::string(hotkey::reap_discarded_consumer(std::move(c))); });
    return rt.block_on(reaped.wait()).value();
  };
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto c = start(std::move(rx));
    dropped->store(1);
    tx.send(tone(100, 10));
    tx.release();
    EXPECT_EQ(reap(std::move(c.handle)), "segmentation abort discarded");
    dropped->store(0);
  }
  auto died = velto_base::thread::spawn("velto-segmentation", [] { throw std::runtime_error("escaped"); });
  ASSERT_TRUE(died);
  EXPECT_EQ(reap(segmentation::SegmentationHandle(std::move(*died),
                                                  std::make_shared<std::optional<segmentation::SegmentationResult>>())),
            "segmentation consumer panic discarded");
  EXPECT_EQ(reap(feed_handle(asr::LiveStream(std::make_unique<asr::testing::FakeEngine>("nemo", log),
                                             asr::ResidencyClaim(flag)))),
            "streaming engine/feeder discarded without finalize");
  EXPECT_EQ(log->finalizes, 0);
  EXPECT_EQ(log->destroyed, 1);
  EXPECT_EQ(reap(feed_handle(std::unexpected(std::string("no model")))), "streaming load failure discarded");
  EXPECT_EQ(reap(feed_handle(std::unexpected(std::string("unused")), [] { throw std::runtime_error("boom"); })),
            "streaming consumer panic discarded");
  EXPECT_EQ(logs.find("fast-path consumer reaped after cancel/failure; nothing delivered").size(), 5u);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
