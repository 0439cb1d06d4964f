/*
 * Runs the live feed from the capture tap to the finalized result with the streaming engine
 * itself. request() fills the tap and takes the residency claim, releasing the sender ends the
 * audio, and joining the consumer yields a LiveStream that still owns engine and claim. The sender
 * must be released before the join, or a consumer waiting for more audio would never end. The
 * lifecycle's standalone flag shows who holds the claim: it stays up after the consumer has ended
 * and falls once the stream is consumed.
 */
#include "velto_core/asr/live_feed.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/models.hpp"
#include "velto_asr/nemotron/streaming_engine.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_core/asr/live_feed_test_support.hpp"

namespace velto_core::asr {
namespace {

namespace asr = velto_core::asr;
namespace capture = velto_core::capture;
namespace models = velto_asr::models;
using velto_asr::nemotron::NemotronStreamingEngine;
constexpr std::string_view kModelId = models::kStreamingModelId;

using testing::LiveFeedTest;
using testing::Observed;

TEST_F(LiveFeedTest, StreamsADictationAndHandsTheStreamToTheFinalize) {
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<std::vector<float>> chunks;
  for (std::size_t at = 0; at < clip.size(); at += 1600) {  // the capture's 100 ms blocks
    chunks.emplace_back(clip.begin() + static_cast<std::ptrdiff_t>(at),
                        clip.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, clip.size())));
  }
  // The insertion needs a clip of at least three blocks. The empty block adds nothing to
  // samples_fed(), which must still equal the clip's size.
  chunks.insert(chunks.begin() + 3, std::vector<float>{});  // empty blocks are skipped
  auto r = request(std::string(kModelId), chunks);
  sender_.release();  // the capture stops
  auto live = run(std::move(r));
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_FALSE(live->status.abandoned);
  EXPECT_FALSE(asr::resident_descriptor(*lifecycle_).has_value());  // the batch engine went first
  // The consumer is done, but the claim moved into the LiveStream with the engine, so the flag is
  // still up.
  EXPECT_TRUE(lifecycle_->standalone->load());
  auto* engine = dynamic_cast<NemotronStreamingEngine*>(live->engine.get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->epoch(), 1u);  // one reset before the first chunk
  EXPECT_EQ(engine->samples_fed(), clip.size());

  // Takes the stream by value and destroys it, so `engine` must not be used from here on.
  auto done = asr::finalize_stream_guarded(std::move(*live));
  ASSERT_TRUE(done.has_value()) << asr_engine_error_fmt(done.error().first);
  EXPECT_EQ(done->first.text, "hello world from velto");
  EXPECT_EQ(done->second.model_id, kModelId);
  EXPECT_FALSE(lifecycle_->standalone->load());  // released with the stream
  EXPECT_TRUE(observed().empty());
}

TEST_F(LiveFeedTest, TapGapsAbandonTheStream) {
  // With the gap first, the counter is already 1 when the consumer starts and no sample is fed;
  // otherwise two blocks of 1600, 3200 samples, go in before the gap.
  for (const bool gap_first : {true, false}) {
    SCOPED_TRACE(gap_first ? "gap before the first chunk" : "gap after the last chunk");
    observed_ = std::make_shared<Observed>();
    // A tap of one place, so the test knows what the consumer has read.
    auto r = request(std::string(kModelId), {}, gap_first ? 1 : 0, 1);
    // Spawned directly instead of through run(), which joins at once: the blocks have to be pushed
    // while the consumer is reading.
    auto handle = spawn_nemotron_feed(std::move(r));
    ASSERT_TRUE(handle.has_value());
    auto push = [&](std::vector<float> chunk) {
      while (sender_.try_send(chunk) == capture::TrySend::Full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    push(std::vector<float>(1600, 0.1f));
    if (!gap_first) {
      push(std::vector<float>(1600, 0.1f));
      // Once this empty block is taken, the chunk before it has been fed.
      push({});
      // With a single place this push succeeds only after the empty block before it was taken, so
      // both full blocks are in the engine before the gap is counted.
      push({});
      // Counted before the sender is released, so that the consumer cannot reach the end of the
      // tap without the gap being there to see.
      gaps_->fetch_add(1);
    }
    sender_.release();
    auto joined = handle->join();
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value()) << joined->error();
    // Two layers are unwrapped: the result of the join, then that of the feed.
    auto& live = **joined;
    EXPECT_TRUE(live.status.abandoned);
    EXPECT_EQ(live.status.kind, asr::kTapGapDetected);
    EXPECT_EQ(observed(), (std::vector<std::string>{"streaming consumer failed: tap_gap_detected"}));
    auto* engine = dynamic_cast<NemotronStreamingEngine*>(live.engine.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->samples_fed(), gap_first ? 0u : 3200u);
    auto done = asr::finalize_stream_guarded(std::move(live));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().first, AsrError::inference_failed("live stream abandoned (tap_gap_detected)"));
    EXPECT_FALSE(lifecycle_->standalone->load());
  }
}

// A dictation without audio is no failure: the engine is loaded and reset once, hence epoch 1, and
// handed over with nothing fed.
TEST_F(LiveFeedTest, AnEmptyTapGivesAFreshStream) {
  auto r = request(std::string(kModelId), {});
  sender_.release();
  auto live = run(std::move(r));
  ASSERT_TRUE(live.has_value()) << live.error();
  auto* engine = dynamic_cast<NemotronStreamingEngine*>(live->engine.get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->samples_fed(), 0u);
  EXPECT_EQ(engine->epoch(), 1u);
}

}  // namespace
}  // namespace velto_core::asr
