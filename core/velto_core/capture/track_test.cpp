#include "velto_core/capture/track_capture.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_core/capture/test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using meeting::GapReason;
using meeting::SpoolGap;
using meeting::TrackBlock;
using velto_platform::audio::FakeScript;

// Checks that blocks follow each other without holes or overlaps from `origin`; returns the end.
std::uint64_t timeline_end(const std::vector<TrackBlock>& blocks, std::uint64_t origin) {
  std::uint64_t at = origin;
  for (const auto& b : blocks) {
    EXPECT_EQ(b.start, at) << "a hole or an overlap in the timeline";
    at = b.start + b.samples.size();
  }
  return at;
}

std::vector<TrackBlock> drain_blocks(Receiver<TrackBlock>& rx) {
  std::vector<TrackBlock> out;
  while (auto b = rx.try_recv()) out.push_back(std::move(*b));
  return out;
}

class TrackWorkerTest : public ::testing::Test {
 protected:
  void SetUp() override { override_denoiser_model(testing::read_model("denoiser_identity.onnx")); }
  void TearDown() override { override_denoiser_model({}); }

  TrackWorkerState state(std::uint32_t rate, std::uint16_t channels, MonoTime started, Sender<TrackBlock> tx) {
    TrackWorkerState s;
    s.consumer = std::move(tx);
    s.chain = *DenoiseChain::load_gtcrn(rate, false);
    s.channels = channels;
    s.rate = rate;
    overruns = new_counter();
    ring = build_ring(rate, channels, overruns);
    s.ring = std::move(ring.consumer);
    s.shared = std::make_shared<LiveCaptureShared>(started);
    s.overruns = overruns;
    return s;
  }

  OverrunCounter overruns;
  BuiltRing ring;
};

TEST_F(TrackWorkerTest, DroppedDeviceBuffersBecomeSilenceAndAGap) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  auto s = state(48000, 2, std::chrono::steady_clock::now(), tx);
  tx.release();
  const auto tone = testing::sine(1000.0, 48000, 4800, 0.3, 2);
  ring.producer.push_f32(tone.data(), tone.size());
  ring.producer.push_lost(4800);
  ring.producer.push_f32(tone.data(), tone.size());
  s.stop->store(true);
  auto report = run_track_worker(std::move(s));
  const auto blocks = drain_blocks(rx);
  EXPECT_EQ(timeline_end(blocks, 0), report.end_position);
  EXPECT_EQ(report.end_position, 1600u + 800u + 1600u);
  ASSERT_EQ(report.gaps.size(), 1u);
  EXPECT_EQ(report.gaps[0], (SpoolGap{{1600, 2400}, GapReason::TapDrop}));
  EXPECT_EQ(report.audio_samples, 3200u);
  EXPECT_EQ(report.ring_overruns, 1u);
  EXPECT_FALSE(report.end.failed);
  const auto e = sink.find(
      "the capture ring dropped device buffers for a meeting track; the missing range is synthesized silence and the "
      "original audio is not recoverable");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].field("lost_native_samples"), "4800");
  EXPECT_EQ(e[0].field("filled_16k_samples"), "800");
}

TEST_F(TrackWorkerTest, ALongStallInsertsNoSilence) {
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  auto s = state(16000, 1, std::chrono::steady_clock::now() - 40s, tx);
  s.chain = *DenoiseChain::load_gtcrn(16000, true);
  ASSERT_TRUE(s.chain.reset_denoise_chain(500));
  s.origin = 500;
  tx.release();
  const auto tone = testing::sine(300.0, 16000, 1600, 0.3);
  ring.producer.push_f32(tone.data(), tone.size());
  s.stop->store(true);
  auto report = run_track_worker(std::move(s));
  const auto blocks = drain_blocks(rx);
  EXPECT_TRUE(report.gaps.empty());
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().start, 500u);
  EXPECT_EQ(timeline_end(blocks, 500), 2100u);
}

TEST_F(TrackWorkerTest, AClosedConsumerEndsTheTrackQuietly) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4);
  auto s = state(16000, 1, std::chrono::steady_clock::now(), tx);
  tx.release();
  rx.release();
  const auto tone = testing::sine(300.0, 16000, 1600, 0.3);
  ring.producer.push_f32(tone.data(), tone.size());
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s));
  EXPECT_FALSE(report.end.failed);
  EXPECT_TRUE(report.end.consumer_closed);
  EXPECT_EQ(sink.find("a meeting track's consumer channel closed; the track is stopping and whatever it still holds is "
                      "reported rather than delivered")
                .size(),
            1u);
}

TEST_F(TrackWorkerTest, AFailedFeedEndsTheTrack) {
  override_denoiser_model(testing::read_model("denoiser_fail_loud.onnx"));
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  auto s = state(16000, 1, std::chrono::steady_clock::now(), tx);
  tx.release();
  std::vector<float> loud(1024);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 == 0) ? 40.0f : -40.0f;
  ring.producer.push_f32(loud.data(), loud.size());
  auto report = run_track_worker(std::move(s));
  ASSERT_TRUE(report.end.failed);
  EXPECT_EQ(report.end.text.rfind("GTCRN inference failed: ", 0), 0u);
  const auto e = sink.find(
      "a meeting track's transform interval failed and is invalid; the track ends and the session decides how it "
      "continues");
  ASSERT_GE(e.size(), 1u);
  EXPECT_EQ(e[0].field("resume_at"), "0");
}

class TrackCaptureTest : public TrackWorkerTest {
 protected:
  void SetUp() override {
    TrackWorkerTest::SetUp();
    scope.host->add_device(testing::mic("mic", "Desk Mic", 48000, 1));
    scope.host->add_device(testing::speaker("spk", "Speakers", 44100, 2));
    scope.host->set_default(Direction::Input, "mic");
    scope.host->set_default(Direction::Output, "spk");
    FakeScript mic_script;
    mic_script.events = {velto_platform::audio::fake_f32(testing::sine(500.0, 48000, 480, 0.3))};
    mic_script.repeat = true;
    scope.host->set_script("mic", mic_script);
    FakeScript spk_script;
    spk_script.events = {velto_platform::audio::fake_f32(testing::sine(500.0, 44100, 441, 0.3, 2))};
    spk_script.repeat = true;
    scope.host->set_script("spk", spk_script);
  }
  testing::FakeHostScope scope;
};

TEST_F(TrackCaptureTest, MismatchedSelectionIsRefused) {
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  TrackSelection sel{MeetingTrack::System, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(capture_error_to_string(c.error()),
            "audio device error: a meeting track was asked to open with a selection for the other track");
  EXPECT_EQ(scope.host->streams_built(), 0);
}

TEST_F(TrackCaptureTest, BothTracksRecordAGapFreeTimeline) {
  for (auto track : {MeetingTrack::Microphone, MeetingTrack::System}) {
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    auto [ltx, lrx] = make_channel<LevelReading>(16);
    TrackSelection sel{track, std::make_shared<ResolvedDeviceSlot>(), {testing::system_default()}};
    auto c = open_track_capture(TrackLevelRoute{ltx, 16000, track}, sel, tx, {}, {});
    tx.release();
    ASSERT_TRUE(c);
    ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
    std::this_thread::sleep_for(400ms);
    request_track_stop(*c);
    // A deadline too far to add to now waits without one.
    auto report = stop_track_capture(std::move(*c), std::chrono::nanoseconds::max());
    ASSERT_TRUE(report) << capture_error_to_string(report.error());
    const auto blocks = drain_blocks(rx);
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.front().start, 16000u);
    EXPECT_EQ(timeline_end(blocks, 16000), report->end_position);
    EXPECT_GT(report->audio_samples, 3000u);
    EXPECT_FALSE(report->end.failed);
    auto resolved = sel.resolved->get();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->entry_key, "system_default");
    EXPECT_EQ(resolved->device_name, track == MeetingTrack::Microphone ? "Desk Mic" : "Speakers");
    EXPECT_TRUE(lrx.try_recv());
  }
}

TEST_F(TrackCaptureTest, ADeviceThatStartsLateIsPrecededBySilence) {
  FakeScript late;
  late.events = {velto_platform::audio::fake_f32(testing::sine(500.0, 48000, 480, 0.3))};
  late.repeat = true;
  late.first_delay = 600ms;
  scope.host->set_script("mic", late);
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  tx.release();
  ASSERT_TRUE(c);
  ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
  std::this_thread::sleep_for(200ms);
  request_track_stop(*c);
  auto report = stop_track_capture(std::move(*c), 5s);
  ASSERT_TRUE(report);
  ASSERT_FALSE(report->gaps.empty());
  EXPECT_EQ(report->gaps[0].range.start, 0u);
  EXPECT_EQ(report->gaps[0].reason, GapReason::Synthesized);
  EXPECT_GE(report->gaps[0].range.end, 8000u);  // at least 500 ms
  const auto blocks = drain_blocks(rx);
  EXPECT_TRUE(blocks.front().synthesized);
  EXPECT_EQ(timeline_end(blocks, 0), report->end_position);
}

TEST_F(TrackCaptureTest, StopWithoutARequestTimesOutAndADeviceLossIsReported) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(1 << 16);
  TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  ASSERT_TRUE(c);
  ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
  auto shared = c->shared();
  auto timed_out = stop_track_capture(std::move(*c), 300ms);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, CaptureErrorKind::StopTimeout);
  EXPECT_TRUE(timed_out.error().audio_started);
  EXPECT_EQ(sink.find("a meeting track did not stop in time; detaching its thread so the session's stop sequence "
                      "continues (it may hold the device until the audio stack unblocks)")[0]
                .field("waited_ms"),
            "300");
  // The detached capture ends once its device is lost; the loss is reported once.
  std::atomic<int> lost{0};
  auto [tx2, rx2] = make_channel<TrackBlock>(1 << 16);
  auto c2 = open_track_capture(TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx2,
                               DeviceLostCallback([&] { ++lost; }), {});
  ASSERT_TRUE(c2);
  ASSERT_TRUE(testing::wait_for([&] { return c2->shared()->audio_started(); }));
  scope.host->remove_device("mic");
  auto report = stop_track_capture(std::move(*c2), 5s);
  ASSERT_TRUE(report);
  EXPECT_EQ(lost.load(), 1);
  EXPECT_GT(report->audio_samples, 0u);
  tx.release();
  tx2.release();
  // The first capture's command channel closed with its handle, so it ended by itself.
  TrackBlock b;
  RecvStatus st;
  do {
    st = rx.recv_until(std::chrono::steady_clock::now() + 2s, b);
  } while (st == RecvStatus::Value);
  EXPECT_EQ(st, RecvStatus::Closed);
}

}  // namespace
}  // namespace velto_core::capture
