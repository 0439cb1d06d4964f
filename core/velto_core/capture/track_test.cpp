#include "velto_core/capture/track_capture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <thread>

#include "velto_core/capture/mic_source.hpp"
#include "velto_core/capture/stream.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using meeting::GapReason;
using meeting::SpoolGap;
using meeting::TrackBlock;
using velto_platform::audio::FakeScript;
using velto_platform::audio::SampleFormat;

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
    // Time stands still unless a test moves it, so a slow machine never looks like missing audio.
    s.clock = &clock;
    return s;
  }

  velto_base::clock::ManualClock clock;
  OverrunCounter overruns;
  BuiltRing ring;
};

TEST_F(TrackWorkerTest, DroppedDeviceBuffersBecomeSilenceAndAGap) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4096);
  auto s = state(48000, 2, clock.monotonic(), tx);
  tx.release();
  const auto tone = testing::sine(1000.0, 48000, 4800, 0.3, 2);
  ring.producer.push_f32(tone.data(), tone.size());
  ring.producer.push_lost(4800);
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s), testing::stopped_token());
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
  auto s = state(16000, 1, clock.monotonic() - 40s, tx);
  s.chain = *DenoiseChain::load_gtcrn(16000, true);
  ASSERT_TRUE(s.chain.reset_denoise_chain(500));
  s.origin = 500;
  tx.release();
  const auto tone = testing::sine(300.0, 16000, 1600, 0.3);
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s), testing::stopped_token());
  const auto blocks = drain_blocks(rx);
  EXPECT_TRUE(report.gaps.empty());
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.front().start, 500u);
  EXPECT_EQ(timeline_end(blocks, 500), 2100u);
}

TEST_F(TrackWorkerTest, AClosedConsumerEndsTheTrackQuietly) {
  velto_base::logging::CaptureSink sink;
  auto [tx, rx] = make_channel<TrackBlock>(4);
  auto s = state(16000, 1, clock.monotonic(), tx);
  tx.release();
  rx.release();
  const auto tone = testing::sine(300.0, 16000, 1600, 0.3);
  ring.producer.push_f32(tone.data(), tone.size());
  ring.producer.push_f32(tone.data(), tone.size());
  auto report = run_track_worker(std::move(s), std::stop_token{});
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
  auto s = state(16000, 1, clock.monotonic(), tx);
  tx.release();
  std::vector<float> loud(1024);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 == 0) ? 40.0f : -40.0f;
  ring.producer.push_f32(loud.data(), loud.size());
  auto report = run_track_worker(std::move(s), std::stop_token{});
  ASSERT_TRUE(report.end.failed);
  EXPECT_EQ(report.end.text.rfind("GTCRN inference failed: ", 0), 0u);
  const auto e = sink.find(
      "a meeting track's transform interval failed and is invalid; the track ends and the session decides how it "
      "continues");
  ASSERT_GE(e.size(), 1u);
  EXPECT_EQ(e[0].field("resume_at"), "0");
}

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

// A worker whose body throws is joined as a panic with the thrown text.
TEST_F(TrackWorkerTest, AWorkerThatThrowsIsJoinedAsAPanic) {
  struct BrokenClock final : velto_base::clock::Clock {
    velto_base::clock::MonoTime monotonic() const override { throw std::runtime_error("the clock broke"); }
    velto_base::clock::WallTime wall() const override { return {}; }
  } broken;
  auto [tx, rx] = make_channel<TrackBlock>(16);
  auto s = state(16000, 1, std::chrono::steady_clock::now(), tx);
  s.clock = &broken;
  auto worker = spawn_track_worker(std::move(s));
  ASSERT_TRUE(worker);
  auto report = join_track_worker(*worker);
  ASSERT_FALSE(report);
  EXPECT_EQ(capture_error_to_string(report.error()),
            "audio device error: the audio worker thread panicked; this recording's audio was lost: the clock broke");
}

// What supervision finds ends the capture with its own text, reported once, and the device
// loss callback is released uncalled.
TEST(Supervision, EachFailureEndsTheCaptureWithItsText) {
  struct Case {
    const char* text;
    bool worker_ended;
    std::uint64_t overruns;
    std::uint64_t tap_drops;
  } cases[] = {
      {"audio worker ended before capture stopped", true, 0, 0},
      {"required transcription tap lost audio", false, 0, 1},
      {"capture ring lost audio required for transcription", false, 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> reports;
    auto drops = new_counter();
    drops->store(c.tap_drops);
    std::optional<CaptureFailureNotifier> notifier(
        CaptureFailureNotifier([&](std::string t) { reports.push_back(std::move(t)); }, drops));
    auto [stop_tx, stop_rx] = make_channel<StopCommand>();
    StreamErrorSlot slot;
    auto overruns = new_counter();
    overruns->store(c.overruns);
    int lost = 0;
    DeviceLostCallback on_lost([&] { ++lost; });
    supervise_recording(stop_rx, notifier, slot, [&] { return c.worker_ended; }, overruns, on_lost, velto_base::clock::real_clock());
    EXPECT_EQ(reports, std::vector<std::string>{c.text});
    EXPECT_FALSE(static_cast<bool>(on_lost)) << c.text;
    EXPECT_EQ(lost, 0) << c.text;
  }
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
  auto c = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  ASSERT_FALSE(c);
  EXPECT_EQ(capture_error_to_string(c.error()),
            "audio device error: a meeting track was asked to open with a selection for the other track");
  EXPECT_EQ(scope.host->streams_built(), 0);
}

// A stream that cannot be built or started ends the track at once: reported, returned, the
// worker joined and the device loss callback released uncalled.
TEST_F(TrackCaptureTest, AStreamThatCannotBeBuiltOrStartedEndsTheTrack) {
  struct Case {
    std::function<void(velto_platform::audio::FakeHost&)> arrange;
    std::string text;
    std::string reported;
  } cases[] = {
      {[](auto& h) { h.fail_next_build("busy"); }, "audio device error: failed to build input stream: busy",
       "audio device error: failed to build input stream: busy"},
      {[](auto& h) { h.fail_play("Stream command channel closed"); },
       "audio device error: failed to start track stream: Stream command channel closed",
       "failed to start track stream: Stream command channel closed"},
  };
  for (const auto& c : cases) {
    c.arrange(*scope.host);
    std::vector<std::string> reports;
    CaptureFailureNotifier notifier([&](std::string t) { reports.push_back(std::move(t)); });
    std::atomic<int> lost{0};
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
    auto capture = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx,
                                      DeviceLostCallback([&] { ++lost; }), notifier);
    tx.release();
    ASSERT_TRUE(capture);
    auto report = stop_track_capture(std::move(*capture), 5s);
    ASSERT_FALSE(report);
    EXPECT_EQ(capture_error_to_string(report.error()), c.text);
    EXPECT_EQ(reports, std::vector<std::string>{c.reported});
    EXPECT_EQ(lost.load(), 0);
  }
}

TEST_F(TrackCaptureTest, BothTracksRecordAGapFreeTimeline) {
  for (auto track : {MeetingTrack::Microphone, MeetingTrack::System}) {
    auto [tx, rx] = make_channel<TrackBlock>(4096);
    auto [ltx, lrx] = make_channel<LevelReading>(16);
    TrackSelection sel{track, std::make_shared<ResolvedDeviceSlot>(), {testing::system_default()}};
    auto c = open_track_capture(scope.host, TrackLevelRoute{ltx, 16000, track}, sel, tx, {}, {});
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
  auto c = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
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
  auto c = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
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
  auto c2 = open_track_capture(scope.host, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx2,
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
