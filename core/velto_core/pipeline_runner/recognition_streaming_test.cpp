#include "velto_core/pipeline_runner/recognition_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using namespace std::chrono_literals;
using testing::feed_handle;
using testing::Recognition;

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
  auto fut = spawn(StreamingConsumer{feed_handle(stream("nemo"), [gate] { gate.wait(); }), dropped}, inputs("nemo", 1000));
  while (timer_sleepers() == 0) std::this_thread::sleep_for(1ms);
  clock.advance(9s);
  go.set_value();
  auto late = fut.get();
  EXPECT_EQ(late.failure()->message, "release-time ASR budget exhausted before streaming finalize");
  EXPECT_TRUE(late.failure()->timed_out);
  EXPECT_EQ(log->finalizes, finalizes);
}

// The speech gate heard nothing: the engine, which was fed nothing, is not asked to finalize (it
// would read words into the grain of silence it pads with), and the dictation heard no speech.
TEST_F(Recognition, AStreamTheGateKeptSilentIsNoSpeechWithoutAFinalize) {
  auto log = std::make_shared<asr::testing::FakeEngineLog>();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  for (const auto decision : {trace::VadDecision::Silence, trace::VadDecision::Trimmed}) {
    asr::LiveFeedStatus status;
    status.vad_decision = decision;
    const int finalizes = log->finalizes;
    auto o = run(StreamingConsumer{feed_handle(asr::LiveStream(std::make_unique<asr::testing::FakeEngine>("nemo", log),
                                                               asr::ResidencyClaim(flag), status)),
                                   dropped},
                 inputs("nemo", 1000));
    EXPECT_EQ(o.facts.vad_decision, decision);
    if (decision == trace::VadDecision::Silence) {
      ASSERT_TRUE(o.no_speech());
      EXPECT_EQ(log->finalizes, finalizes);
      EXPECT_FALSE(flag->load());  // the claim went back with the stream
    } else {
      ASSERT_TRUE(o.transcribed());
      EXPECT_EQ(log->finalizes, finalizes + 1);
    }
    flag->store(true);
  }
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
  auto fut = spawn(StreamingConsumer{feed_handle(std::move(stream)), dropped}, inputs("nemo", 10000));
  entered.get_future().wait();
  while (timer_sleepers() == 0) std::this_thread::sleep_for(1ms);
  advance_timer(5s);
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

}  // namespace
}  // namespace velto_core::pipeline_runner
