/*
 * Checks what remains after an exception on the consumer thread, thrown in turn by the detector's
 * factory, by its scoring and by the engine. Each case first loads an engine, then runs a short
 * dictation into the exception and looks at the abort, the observer's messages, the resident
 * engine and the live count. A last decode shows that the lifecycle still works.
 */
#include "velto_core/segmentation/consumer_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "velto_core/segmentation/segmentation_test_support.hpp"

namespace velto_core::segmentation {
namespace {

using namespace testing;

class ThrowingVad final : public VadEngine {
 public:
  std::string_view name() const override { return "throwing-vad"; }

 protected:
  // Throws instead of returning an error string, which would end as a VadFailure without reaching
  // the catch.
  std::expected<float, std::string> score_window(std::span<const float>, std::vector<float>&) override {
    throw std::runtime_error("detector blew up");
  }
  bool is_speech(float) const override { return false; }
};

// A panic anywhere in the body, even one thrown by the engine while it held the lifecycle's
// lock: the observer hears the panic itself, the resident engine is evicted (its lock
// recovered), the thread ends with an ASR failure, and the lifecycle serves the next decode.
TEST_F(ConsumerFixture, APanicInTheBodyEvictsTheEngineAndEndsAsAnAsrFailure) {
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
      {"engine call", loudness_vad(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    observed.clear();
    auto boom = std::make_shared<std::atomic<bool>>(false);
    lifecycle = word_lifecycle({{10, "hi"}}, calls, [boom]() -> bool {
      if (*boom) throw std::runtime_error("engine blew up");
      return false;
    });
    // The eviction check further down means something only if an engine is resident beforehand, so
    // the flag is still false here and is armed afterwards.
    ASSERT_TRUE(asr::transcribe_standalone(*lifecycle, "word-model", tone(200, 10), {}));
    ASSERT_TRUE(asr::try_resident_descriptor(*lifecycle));
    boom->store(c.engine_throws);

    auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
    auto h = spawn_segmentation_consumer(inputs(std::move(rx), c.vad));
    ASSERT_TRUE(h);
    // One chunk of 1800 ms is enough: it exceeds the 300 ms run interval, and its 1200 ms of
    // silence exceed the 900 needed for a cut, so the engine is reached inside the loop.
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
