#include "velto_core/capture/track_test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/mic_source.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::drain_blocks;
using testing::timeline_end;
using testing::TrackWorkerTest;
using velto_platform::audio::SampleFormat;

// A worker fed through a fake host's stream on a manual clock, 10 ms buffers of 48 kHz mono.
class TrackTimingTest : public TrackWorkerTest {
 protected:
  void SetUp() override {
    TrackWorkerTest::SetUp();
    scope.host->add_device(testing::mic("mic", "Desk Mic", 48000, 1));
    auto [tx, rx] = make_channel<TrackBlock>(1 << 16);
    blocks_rx = std::move(rx);
    auto s = state(48000, 1, clock.monotonic(), tx);
    tx.release();
    worker_shared = s.shared;
    s.position = position;
    velto_platform::audio::StreamCallbacks callbacks;
    callbacks.data = [this](const void* data, std::size_t n) { ring.producer.push_f32(static_cast<const float*>(data), n); };
    auto device = scope.host->devices()->front();
    auto built = scope.host->build_input_stream(device, {48000, 1, SampleFormat::F32}, std::move(callbacks));
    ASSERT_TRUE(built);
    stream = std::move(*built);
    ASSERT_TRUE(stream->play());
    fake = scope.host->last_stream();
    position->attach([this] { return stream->captured_samples(); });
    auto w = spawn_track_worker(std::move(s));
    ASSERT_TRUE(w);
    worker.emplace(std::move(*w));
    ring.producer.set_worker(worker->parker);
  }
  void TearDown() override {
    position->detach();
    TrackWorkerTest::TearDown();
  }
  // The device's clock moves 10 ms and the device delivers that buffer unless it captured
  // nothing; the worker catches up before the clock moves again.
  void tick(int buffers, bool captured = true) {
    for (int i = 0; i < buffers; ++i) {
      clock.advance(10ms);
      if (captured) fake->deliver(buffer);
      settle();
    }
  }
  // Waits for two more rounds of the worker: the second starts after all the test did, so
  // the worker has drained the ring and looked at the stream since. Adding 0 is a write that
  // the worker's next count reads, which makes what the test did visible to that round.
  void settle() {
    const auto seen = worker_shared->polls.fetch_add(0, std::memory_order_acq_rel);
    while (worker_shared->polls.load(std::memory_order_acquire) < seen + 2 && !worker->finished()) {
      worker->parker->unpark();
      std::this_thread::yield();
    }
  }
  TrackReport finish() {
    auto r = join_track_worker(*worker);
    EXPECT_TRUE(r);
    blocks = drain_blocks(blocks_rx);
    return r ? *r : TrackReport{};
  }

  testing::FakeHostScope scope;
  std::shared_ptr<StreamPosition> position = std::make_shared<StreamPosition>();
  std::unique_ptr<velto_platform::audio::InputStream> stream;
  std::shared_ptr<velto_platform::audio::FakeStream> fake;
  std::optional<TrackWorkerThread> worker;
  std::shared_ptr<LiveCaptureShared> worker_shared;
  Receiver<TrackBlock> blocks_rx;
  std::vector<TrackBlock> blocks;
  velto_platform::audio::FakeBuffer buffer = velto_platform::audio::fake_f32(testing::sine(500.0, 48000, 480, 0.3));
};

TEST_F(TrackTimingTest, AStallEndingInABacklogIsLateAudioNotAGap) {
  tick(40);
  // The server keeps capturing but hands nothing over for 400 ms, then all of it at once.
  fake->hold(true);
  tick(40);
  fake->hold(false);
  settle();
  tick(40);
  const auto report = finish();
  ASSERT_EQ(report.ring_overruns, 0u);
  EXPECT_TRUE(report.gaps.empty());
  for (const auto& b : blocks) EXPECT_FALSE(b.synthesized) << "silence at " << b.start;
  EXPECT_EQ(report.audio_samples, 120u * 160u);
  EXPECT_EQ(report.end_position, 120u * 160u) << "the audio after the stall is shifted";
  EXPECT_EQ(timeline_end(blocks, 0), report.end_position);
}

TEST_F(TrackTimingTest, ADropoutIsOneGapOfItsLength) {
  tick(40);
  tick(40, false);  // 400 ms in which the device captured nothing
  tick(40);
  const auto report = finish();
  ASSERT_EQ(report.ring_overruns, 0u);
  ASSERT_EQ(report.gaps.size(), 1u);
  // Buffers are 160 samples at 16 kHz.
  EXPECT_EQ(report.gaps[0], (SpoolGap{{40 * 160, 80 * 160}, GapReason::Synthesized}));
  EXPECT_EQ(report.audio_samples, 80u * 160u);
  EXPECT_EQ(report.end_position, 120u * 160u);
  EXPECT_EQ(timeline_end(blocks, 0), report.end_position);
}

}  // namespace
}  // namespace velto_core::capture
