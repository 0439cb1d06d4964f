/*
 * Drives the consumer through its real thread and channel with synthetic tones, where a table maps
 * loudness to the word the engine gives. The fixture holds the engine call counter, the drop
 * counter and the observer's messages, which the tests read after joining the handle. Releasing
 * the sender closes the tap and thereby starts the tail decode, so each test releases it before
 * the join.
 */
#include "velto_core/segmentation/consumer_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::segmentation {
namespace {

using namespace testing;

// No chunk arrives, so the loop ends at once and the tail is an empty buffer; it still passes
// through the tail decode, which must not touch the engine.
TEST_F(ConsumerFixture, EmptyDictationCallsNoEngine) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {});
  tx.release();
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto& o = std::get<SegmentationOutcome>(*r);
  EXPECT_EQ(o.text, "");
  EXPECT_EQ(o.piece_count, 0u);
  EXPECT_EQ(o.tail_decode_ms, 0u);
  EXPECT_EQ(*calls, 0);
  EXPECT_EQ(lifecycle->shared->load(), 0u);
}

// The audio in blocks of 100 ms, as the capture hands it on, then the end of the dictation.
template <typename Sender>
void send_in_blocks(Sender& tx, const std::vector<float>& audio) {
  for (std::size_t i = 0; i < audio.size(); i += 1600) {
    // The last block is cut to what is left, so audio that isn't a multiple of 1600 samples is
    // sent whole.
    tx.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 1600))));
  }
  tx.release();
}

// A dictation of silence, long enough to be cut once: the detector says so and no segment
// reaches the engine, which would read words into it.
TEST_F(ConsumerFixture, SilenceCallsNoEngine) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {{10, "hallucinated"}});
  // No speech is found, so the long-buffer rule applies: the run at 20100 ms cuts at 19900 and
  // leaves 200 ms in the buffer.
  const auto audio = tone(40000, 0);
  send_in_blocks(tx, audio);
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto* o = std::get_if<SegmentationOutcome>(&*r);
  ASSERT_TRUE(o) << std::get<SegmentationAbort>(*r).display();
  EXPECT_EQ(o->text, "");
  EXPECT_EQ(*calls, 0);
  // Identity comes from an engine decode, so its absence confirms that none took place.
  EXPECT_FALSE(o->engine_identity);
  EXPECT_EQ(o->vad_decision, trace::VadDecision::Silence);
}

// A soft voice the detector never calls speech but doubts: the recogniser gets it whole and
// decides, and the trace says the detector heard too little to trim it.
TEST_F(ConsumerFixture, ADictationTheDetectorOnlyDoubtsIsDecodedWhole) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {{4, "soft"}});
  // At 2500 ms the buffer is far below the 20 s of the long-buffer rule, and without a speech
  // frame the end-silence rule can't apply, so everything reaches the tail in one piece.
  const auto audio = cat({tone(500, 0), tone(1500, 4), tone(500, 0)});
  for (std::size_t i = 0; i < audio.size(); i += 1600) {
    tx.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 1600))));
  }
  tx.release();
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto* o = std::get_if<SegmentationOutcome>(&*r);
  ASSERT_TRUE(o) << std::get<SegmentationAbort>(*r).display();
  EXPECT_EQ(o->text, "soft");
  EXPECT_EQ(*calls, 1);
  EXPECT_EQ(o->vad_decision, trace::VadDecision::Dropped);
}

// Both 1200 ms pauses exceed the 900 ms end silence and cause a cut, whereas the closing 300 ms do
// not, which leaves "one" to the tail. There it meets the held "five", so the merge happens after
// the tap has closed.
TEST_F(ConsumerFixture, DecodesSegmentsWhileSpeakingAndMergesANumberAcrossACut) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {{10, "hello"}, {20, "there."}, {30, "my"}, {40, "number"}, {50, "five"}, {60, "one"}});
  auto audio = cat({tone(600, 10), tone(600, 20), tone(1200, 0),              // "hello there." then a pause
                    tone(500, 30), tone(500, 40), tone(500, 50), tone(1200, 0),  // "my number five" held
                    tone(500, 60), tone(300, 0)});                               // "one" merges with it
  send_in_blocks(tx, audio);
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto* o = std::get_if<SegmentationOutcome>(&*r);
  ASSERT_TRUE(o) << std::get<SegmentationAbort>(*r).display();
  // The full stop after "there" goes because the next piece starts with a lowercase "my".
  EXPECT_EQ(o->text, "hello there my number five one");
  ASSERT_EQ(o->merge_attempts.size(), 1u);
  EXPECT_EQ(o->merge_attempts[0].decision, MergeDecision::Accepted);
  // One piece is "hello there.", the other the merged "my number five one"; the held segment and
  // the tail don't count separately.
  EXPECT_EQ(o->piece_count, 2u);
  ASSERT_TRUE(o->engine_identity);
  EXPECT_EQ(o->engine_identity->model_id, "word-model");
  EXPECT_EQ(o->vad_decision, trace::VadDecision::Trimmed);
  EXPECT_TRUE(observed.empty());
}

TEST_F(ConsumerFixture, ADroppedChunkOrAFailedDecodeAbortsAndTellsTheObserver) {
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto h = start(std::move(rx), {{10, "hi"}});
    tx.send(tone(100, 10));
    // The result doesn't depend on thread timing. If the chunk is received before this store, its
    // 100 ms are below the run interval and nothing is decoded; the check after the loop then
    // finds the drop, since the tap closes only later.
    dropped->store(1);
    tx.release();
    auto r = h.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<SegmentationAbort>(*r).kind, SegmentationAbort::Kind::TapGap);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0], "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a "
                           "tolerance heuristic)");
  }
  // The fixture's counters serve both halves; a drop count left at 1 would end the second run as a
  // TapGap before it reached the engine.
  dropped->store(0);
  observed.clear();
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto h = start(std::move(rx), {{10, "hi"}}, [] { return true; });
    tx.send(cat({tone(600, 10), tone(1200, 0)}));
    tx.release();
    auto r = h.join();
    ASSERT_TRUE(r);
    const auto& a = std::get<SegmentationAbort>(*r);
    EXPECT_EQ(a.kind, SegmentationAbort::Kind::AsrFailure);
    EXPECT_TRUE(a.display().starts_with("segmentation asr failure: ")) << a.display();
    // The decode context carries the same observer, so the number of messages is left open here.
    ASSERT_FALSE(observed.empty());
  }
}

}  // namespace
}  // namespace velto_core::segmentation
