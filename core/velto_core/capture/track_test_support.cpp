/*
 * Builds the worker's state while the fixture keeps the ring's producer and the overrun counter,
 * so a test can feed and observe a worker that owns the rest.
 */
#include "velto_core/capture/track_test_support.hpp"

#include "velto_core/capture/capture_test_support.hpp"

namespace velto_core::capture::testing {

std::uint64_t timeline_end(const std::vector<TrackBlock>& blocks, std::uint64_t origin) {
  std::uint64_t at = origin;
  for (const auto& b : blocks) {
    EXPECT_EQ(b.start, at) << "a hole or an overlap in the timeline";
    // Continues from the block's own start, so one hole fails once instead of at every later
    // block. No blocks give back the origin.
    at = b.start + b.samples.size();
  }
  return at;
}

std::vector<TrackBlock> drain_blocks(Receiver<TrackBlock>& rx) {
  std::vector<TrackBlock> out;
  while (auto b = rx.try_recv()) out.push_back(std::move(*b));
  // Nothing here waits for more, so call it once the track has ended.
  return out;
}

void TrackWorkerTest::SetUp() { override_denoiser_model(read_model("denoiser_identity.onnx")); }
void TrackWorkerTest::TearDown() { override_denoiser_model({}); }

TrackWorkerState TrackWorkerTest::state(std::uint32_t rate, std::uint16_t channels, MonoTime started,
                                        Sender<TrackBlock> tx) {
  TrackWorkerState s;
  s.consumer = std::move(tx);
  s.chain = *DenoiseChain::load_gtcrn(rate, false);
  s.channels = channels;
  s.rate = rate;
  // The counter comes first because the ring and the worker state must share the same one.
  overruns = new_counter();
  ring = build_ring(rate, channels, overruns);
  s.ring = std::move(ring.consumer);
  s.shared = std::make_shared<LiveCaptureShared>(started);
  s.overruns = overruns;
  // Time stands still unless a test moves it, so a slow machine never looks like missing audio.
  s.clock = &clock;
  return s;
}

}  // namespace velto_core::capture::testing
