/*
 * Checks the live stream helpers against a fake engine that logs each feed, finalize and
 * destruction and can be told to fail or throw. Most tests build a stream with make() and pass it
 * to finalize_stream_guarded, then look at the result, the observed texts and the claim's flag.
 * Log, flag and texts belong to the fixture and add up over the streams of one test, so expected
 * counts include earlier streams unless the test clears them.
 */
#include "velto_core/asr/live_stream.hpp"

#include <gtest/gtest.h>

#include "velto_core/asr/fake_engine_test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::asr {
namespace {
using testing::FakeEngine;
using testing::FakeEngineLog;

struct LiveTest : ::testing::Test {
  std::shared_ptr<FakeEngineLog> log = std::make_shared<FakeEngineLog>();
  // Starts raised, as for a claim already taken; it falls when the stream's claim is released.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(true);
  std::vector<std::string> observed;

  // `tweak` changes the fake before it disappears behind the StreamingAsrEngine pointer. The
  // observer captures `this`, so a stream must not outlive the fixture.
  LiveStream make(std::function<void(FakeEngine&)> tweak = {}) {
    auto engine = std::make_unique<FakeEngine>("m", log);
    if (tweak) tweak(*engine);
    return LiveStream(std::move(engine), ResidencyClaim(flag), {},
                      FailureObserverSlot([this](std::string t) { observed.push_back(std::move(t)); }));
  }
};

TEST_F(LiveTest, FeedsInGrains) {
  FakeEngine engine("m", log);
  std::vector<float> samples(20000);
  auto partials = feed_in_grains(engine, samples, kGrainSamples);
  ASSERT_TRUE(partials);
  EXPECT_EQ(partials->size(), 3u);
  // 20000 = 8960 + 8960 + 2080: the last grain is simply shorter, not padded.
  EXPECT_EQ(log->feeds, (std::vector<std::size_t>{8960, 8960, 2080}));
  log->feeds.clear();
  // No samples means no engine call at all when a grain is set.
  EXPECT_TRUE(feed_in_grains(engine, {}, kGrainSamples)->empty());
  EXPECT_TRUE(log->feeds.empty());
  EXPECT_EQ(feed_in_grains(engine, samples, 0)->size(), 1u);
  EXPECT_EQ(log->feeds, std::vector<std::size_t>{20000});

  log->feeds.clear();
  engine.fail_feed_at = 1;
  auto failed = feed_in_grains(engine, samples, kGrainSamples);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Model error: feed");
  // The accepted first grain and the failing second are logged; the third, of 2080 samples, is
  // never sent. The first grain's partial is lost with the error.
  EXPECT_EQ(log->feeds.size(), 2u);
}

TEST_F(LiveTest, AFailedChunkAbandonsTheStreamOnce) {
  FakeEngine engine("m", log);
  engine.fail_feed_at = 0;
  LiveFeedStatus status;
  velto_base::logging::CaptureSink sink;
  const std::vector<float> chunk(100);
  push_feed_chunk(status, engine, chunk, kGrainSamples);
  EXPECT_TRUE(status.abandoned);
  EXPECT_EQ(status.kind, kFeedChunkFailed);
  push_feed_chunk(status, engine, chunk, kGrainSamples);  // abandoned: not fed
  // One entry, from the failing call: the second push returned before reaching the engine.
  EXPECT_EQ(log->feeds.size(), 1u);
  abandon_live_stream(status, kTapGapDetected, kTapGapDetail);
  EXPECT_EQ(status.kind, kFeedChunkFailed);
  const auto events = sink.events();
  // Two pushes and a direct abandon leave a single warning, because only the first reason is
  // logged.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].message,
            "streaming asr engine failed mid-capture-feed: asr inference failed: Model error: feed; abandoning the live stream");
  EXPECT_EQ(events[0].field("reason"), "feed_chunk_failed");
  EXPECT_EQ(events[0].level, velto_base::logging::Level::Warn);
}

TEST_F(LiveTest, FinalizesWithAnIdentityCheck) {
  auto ok = finalize_stream_guarded(make());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->first.text, "final");
  EXPECT_EQ(ok->second.model_id, "m");
  EXPECT_TRUE(observed.empty());
  // The stream was consumed, so its claim is released and its engine destroyed even on success.
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(log->destroyed, 1);

  // Raised again by hand, since the first stream's claim lowered it.
  flag->store(true);
  // The provider still agrees, so the differing model id alone must be enough to reject the
  // transcript.
  auto mismatch = finalize_stream_guarded(make([](FakeEngine& e) { e.result_model_id = "other"; }));
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().first,
            velto_asr::AsrError::identity_mismatch("loaded model m on cpu; result reported model other on cpu"));
  ASSERT_TRUE(mismatch.error().second);
  EXPECT_EQ(observed, std::vector<std::string>{
                          "asr engine identity mismatch: loaded model m on cpu; result reported model other on cpu"});
}

TEST_F(LiveTest, AbandonedStreamIsNeverFinalizedAndFreesTheEngineFirst) {
  LiveStream live = make();
  abandon_live_stream(live.status, kTapGapDetected, kTapGapDetail);
  bool flag_when_engine_died = false;
  // Reads the flag at the moment the engine dies, the only point at which the order of engine and
  // claim can be seen. It captures a local by reference, so the engine must be gone before the
  // test returns.
  log->on_destroy = [&] { flag_when_engine_died = flag->load(); };
  auto r = finalize_stream_guarded(std::move(live));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().first, velto_asr::AsrError::inference_failed("live stream abandoned (tap_gap_detected)"));
  EXPECT_EQ(log->finalizes, 0);
  EXPECT_EQ(log->destroyed, 1);
  // Still up as the engine died and down afterwards: nobody can claim residency while the old
  // model occupies memory.
  EXPECT_TRUE(flag_when_engine_died);
  EXPECT_FALSE(flag->load());
  EXPECT_EQ(observed, std::vector<std::string>{"asr inference failed: live stream abandoned (tap_gap_detected)"});
}

TEST_F(LiveTest, ThrowingEnginesBecomeErrors) {
  auto finalize = finalize_stream_guarded(make([](FakeEngine& e) { e.throw_in_finalize = true; }));
  ASSERT_FALSE(finalize);
  EXPECT_EQ(finalize.error().first, velto_asr::AsrError::inference_failed("streaming finalize panicked"));
  // The descriptor was built before finalizing threw, so the failure carries it; when building the
  // descriptor itself throws, as below, there is none to carry.
  EXPECT_TRUE(finalize.error().second);

  auto descriptor = finalize_stream_guarded(make([](FakeEngine& e) { e.throw_in_name = true; }));
  ASSERT_FALSE(descriptor);
  EXPECT_EQ(descriptor.error().first, velto_asr::AsrError::inference_failed("streaming descriptor panicked"));
  EXPECT_FALSE(descriptor.error().second);
  // One text from each of the two streams, which share the fixture's list.
  EXPECT_EQ(observed.size(), 2u);
  EXPECT_EQ(observed[1], "asr inference failed: streaming descriptor panicked");
  EXPECT_EQ(log->destroyed, 2);
}

TEST_F(LiveTest, ObserverIsNotifiedOnce) {
  std::vector<std::string> got;
  FailureObserverSlot slot([&](std::string t) { got.push_back(std::move(t)); });
  notify_failure_observer(slot, "first");
  notify_failure_observer(slot, "second");
  EXPECT_EQ(got, std::vector<std::string>{"first"});
  // The slot is empty after the first text, which is why the second went nowhere.
  EXPECT_FALSE(slot);

  velto_base::logging::CaptureSink sink;
  FailureObserverSlot thrower([](std::string) { throw std::runtime_error("observer"); });
  // The exception must stay inside this call; the log entry is its only trace.
  notify_failure_observer(thrower, "x");
  EXPECT_TRUE(sink.contains("ASR failure observer panicked; continuing consumer teardown"));
}

}  // namespace
}  // namespace velto_core::asr
