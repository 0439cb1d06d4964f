// The recognition stage when the consumer fails: a gap in the capture tap and panics.
// g++ 12 takes the observer's std::function inside a failed feed's LiveStream for uninitialised
// when this file compiles alone (a known false positive at -O2), as in live_feed.cpp.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "velto_core/pipeline_runner/recognition_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::pipeline_runner {
namespace {

using segmentation::testing::cat;
using segmentation::testing::tone;
using testing::feed_handle;
using testing::Recognition;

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

}  // namespace
}  // namespace velto_core::pipeline_runner
