// The reaper of a consumer that a cancelled or failed dictation discarded.
#include "velto_core/pipeline_runner/recognition_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using segmentation::testing::tone;
using testing::feed_handle;
using testing::Recognition;

// The reaper is started while the channel's sender is still open.
TEST_F(Recognition, ReaperWaitsForACancelledConsumer) {
  velto_base::logging::CaptureSink logs;
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto c = start(std::move(rx));
  tx.send(tone(600, 10));
  // Only the handle goes to the reaper, which runs on the runtime's blocking pool so that this
  // thread stays free to close the channel.
  auto reaped = reap(std::move(c.handle));
  // Ends the audio, which lets the consumer finish; get() below then blocks until the reaper has
  // named the ending.
  tx.release();
  EXPECT_EQ(reaped.get(), "segmentation outcome discarded");
}

// Whatever a discarded consumer ends with, the reaper throws it away and names it; a
// streaming engine it holds is let go without a finalize.
TEST_F(Recognition, ReaperNamesWhatEachDiscardedConsumerEndedWith) {
  velto_base::logging::CaptureSink logs;
  // Shared with the fake engine, so its counters can still be read once the engine is gone.
  auto log = std::make_shared<asr::testing::FakeEngineLog>();
  auto flag = std::make_shared<std::atomic<bool>>(true);
  // Waits for each reaping before the next begins, which keeps the cases apart.
  auto reap_now = [&](dictation::DiscardedConsumer c) { return reap(std::move(c)).get(); };
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto c = start(std::move(rx));
    // A reported dropped chunk makes the consumer abort instead of finishing normally.
    dropped->store(1);
    tx.send(tone(100, 10));
    tx.release();
    EXPECT_EQ(reap_now(std::move(c.handle)), "segmentation abort discarded");
    // The counter belongs to the fixture, so it is set back before the next case.
    dropped->store(0);
  }
  // The exception escapes the thread's body, so the result slot stays empty and the thread's own
  // ending is what tells the reaper of a panic.
  auto died = velto_base::thread::spawn("velto-segmentation", [] { throw std::runtime_error("escaped"); });
  ASSERT_TRUE(died);
  EXPECT_EQ(reap_now(segmentation::SegmentationHandle(std::move(*died),
                                                  std::make_shared<std::optional<segmentation::SegmentationResult>>())),
            "segmentation consumer panic discarded");
  EXPECT_EQ(reap_now(feed_handle(asr::LiveStream(std::make_unique<asr::testing::FakeEngine>("nemo", log),
                                             asr::ResidencyClaim(flag)))),
            "streaming engine/feeder discarded without finalize");
  // No finalize and one destruction: the engine was released without being asked for its last
  // text.
  EXPECT_EQ(log->finalizes, 0);
  EXPECT_EQ(log->destroyed, 1);
  EXPECT_EQ(reap_now(feed_handle(std::unexpected(std::string("no model")))), "streaming load failure discarded");
  // The hook throws before the feed's result is returned, so the "unused" load error never
  // surfaces and a panic is reported.
  EXPECT_EQ(reap_now(feed_handle(std::unexpected(std::string("unused")), [] { throw std::runtime_error("boom"); })),
            "streaming consumer panic discarded");
  // One line for each of the five consumers above: an abort, a panic, a live stream, a failed load
  // and a streaming panic.
  EXPECT_EQ(logs.find("fast-path consumer reaped after cancel/failure; nothing delivered").size(), 5u);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
