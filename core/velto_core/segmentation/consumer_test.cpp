#include "velto_core/segmentation/consumer.hpp"

#include <gtest/gtest.h>

#include "velto_core/segmentation/test_support.hpp"

namespace velto_core::segmentation {
namespace {

using namespace testing;

struct ConsumerFixture : ::testing::Test {
  std::shared_ptr<int> calls = std::make_shared<int>(0);
  std::vector<std::string> observed;
  std::shared_ptr<asr::AsrLifecycle> lifecycle;
  velto_base::thread::DropCounter dropped = velto_base::thread::new_drop_counter();

  SegmentationHandle start(velto_base::thread::Receiver<std::vector<float>> rx,
                           std::map<int, std::string> words, std::function<bool()> fail_now = {}) {
    lifecycle = word_lifecycle(std::move(words), calls, std::move(fail_now));
    SegmentationInputs in;
    in.tap = std::move(rx);
    in.dropped = dropped;
    in.vad_factory = [] { return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<LoudnessVad>()); };
    in.lifecycle = lifecycle;
    in.model_id = "word-model";
    in.observer = [this](std::string t) { observed.push_back(std::move(t)); };
    auto h = spawn_segmentation_consumer(std::move(in));
    EXPECT_TRUE(h);
    return std::move(*h);
  }
};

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

TEST_F(ConsumerFixture, DecodesSegmentsWhileSpeakingAndMergesANumberAcrossACut) {
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto h = start(std::move(rx), {{10, "hello"}, {20, "there."}, {30, "my"}, {40, "number"}, {50, "five"}, {60, "one"}});
  auto audio = cat({tone(600, 10), tone(600, 20), tone(1200, 0),              // "hello there." then a pause
                    tone(500, 30), tone(500, 40), tone(500, 50), tone(1200, 0),  // "my number five" held
                    tone(500, 60), tone(300, 0)});                               // "one" merges with it
  for (std::size_t i = 0; i < audio.size(); i += 1600) {
    tx.send(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(i),
                               audio.begin() + static_cast<std::ptrdiff_t>(std::min(audio.size(), i + 1600))));
  }
  tx.release();
  auto r = h.join();
  ASSERT_TRUE(r);
  const auto* o = std::get_if<SegmentationOutcome>(&*r);
  ASSERT_TRUE(o) << std::get<SegmentationAbort>(*r).display();
  EXPECT_EQ(o->text, "hello there my number five one");
  ASSERT_EQ(o->merge_attempts.size(), 1u);
  EXPECT_EQ(o->merge_attempts[0].decision, MergeDecision::Accepted);
  EXPECT_EQ(o->piece_count, 2u);
  ASSERT_TRUE(o->engine_identity);
  EXPECT_EQ(o->engine_identity->model_id, "word-model");
  EXPECT_TRUE(observed.empty());
}

TEST_F(ConsumerFixture, ADroppedChunkOrAFailedDecodeAbortsAndTellsTheObserver) {
  {
    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto h = start(std::move(rx), {{10, "hi"}});
    tx.send(tone(100, 10));
    dropped->store(1);
    tx.release();
    auto r = h.join();
    ASSERT_TRUE(r);
    EXPECT_EQ(std::get<SegmentationAbort>(*r).kind, SegmentationAbort::Kind::TapGap);
    ASSERT_EQ(observed.size(), 1u);
    EXPECT_EQ(observed[0], "segmentation abandoned: the capture tap reported a dropped chunk (exact gap detection, not a "
                           "tolerance heuristic)");
  }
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
    ASSERT_FALSE(observed.empty());
  }
}

class ThrowingVad final : public VadEngine {
 public:
  std::string_view name() const override { return "throwing-vad"; }

 protected:
  std::expected<float, std::string> score_window(std::span<const float>, std::vector<float>&) override {
    throw std::runtime_error("detector blew up");
  }
  bool is_speech(float) const override { return false; }
};

// A panic anywhere in the body, even one thrown by the engine while it held the lifecycle's
// lock: the observer hears the panic itself, the resident engine is evicted (its lock
// recovered), the thread ends with an ASR failure, and the lifecycle serves the next decode.
TEST_F(ConsumerFixture, APanicInTheBodyEvictsTheEngineAndEndsAsAnAsrFailure) {
  const VadFactory loudness = [] {
    return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<LoudnessVad>());
  };
  struct Case {
    const char* where;
    VadFactory vad;
    bool engine_throws;
  };
  const Case cases[] = {
      {"detector creation",
       []() -> std::expected<std::unique_ptr<VadEngine>, std::string> { throw std::runtime_error("no session"); }, false},
      {"detector run", [] { return std::expected<std::unique_ptr<VadEngine>, std::string>(std::make_unique<ThrowingVad>()); },
       false},
      {"engine call", loudness, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    observed.clear();
    auto boom = std::make_shared<std::atomic<bool>>(false);
    lifecycle = word_lifecycle({{10, "hi"}}, calls, [boom]() -> bool {
      if (*boom) throw std::runtime_error("engine blew up");
      return false;
    });
    ASSERT_TRUE(asr::transcribe_standalone(*lifecycle, "word-model", tone(200, 10), {}));
    ASSERT_TRUE(asr::try_resident_descriptor(*lifecycle));
    boom->store(c.engine_throws);

    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    SegmentationInputs in;
    in.tap = std::move(rx);
    in.dropped = dropped;
    in.vad_factory = c.vad;
    in.lifecycle = lifecycle;
    in.model_id = "word-model";
    in.observer = [this](std::string t) { observed.push_back(std::move(t)); };
    auto h = spawn_segmentation_consumer(std::move(in));
    ASSERT_TRUE(h);
    tx.send(cat({tone(600, 10), tone(1200, 0)}));
    tx.release();
    auto r = h->join();
    ASSERT_TRUE(r) << r.error();
    const auto* a = std::get_if<SegmentationAbort>(&*r);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, SegmentationAbort::Kind::AsrFailure);
    EXPECT_EQ(a->display(), "segmentation asr failure: segmentation consumer panicked");
    EXPECT_EQ(observed, std::vector<std::string>{"segmentation consumer panicked"});
    EXPECT_FALSE(asr::try_resident_descriptor(*lifecycle));
    EXPECT_EQ(lifecycle->shared->load(), 0u);
    boom->store(false);
    EXPECT_TRUE(asr::transcribe_standalone(*lifecycle, "word-model", tone(200, 10), {}));
  }
}

}  // namespace
}  // namespace velto_core::segmentation
