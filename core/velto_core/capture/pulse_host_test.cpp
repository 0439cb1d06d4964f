// The real PulseAudio backend against a private daemon: a null sink plays a known clip, and
// the microphone path (a source remapped from the sink's monitor) and the loopback path
// (the sink's monitor) must both capture it, resampled to 16 kHz, at the expected level.
#include <gtest/gtest.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "velto_core/capture/clip.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/capture/track_capture.hpp"
#include "velto_core/capture/test_support.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/testing/private_pulse.hpp"

extern char** environ;

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using velto_platform::testing::PrivatePulse;

// Plays a 1 kHz tone at half of full scale into the null sink until stopped.
class Player {
 public:
  explicit Player(const std::string& server) {
    thread_ = std::thread([this, server] {
      pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
      int err = 0;
      // A short buffer keeps the null sink rendering in small blocks, as a real device does.
      pa_buffer_attr attr{};
      attr.maxlength = attr.minreq = attr.prebuf = attr.fragsize = static_cast<std::uint32_t>(-1);
      attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(150000, &spec));
      pa_simple* s = pa_simple_new(server.c_str(), "velto-test", PA_STREAM_PLAYBACK, "velto_null", "clip", &spec,
                                   nullptr, &attr, &err);
      if (s == nullptr) {
        failed_ = true;
        return;
      }
      std::size_t offset = 0;
      while (!stop_) {
        const auto block = testing::sine(1000.0, 48000, 480, 0.5, 2, offset);
        offset += 480;
        if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &err) < 0) {
          failed_ = true;
          break;
        }
      }
      pa_simple_free(s);
    });
  }
  ~Player() {
    stop_ = true;
    thread_.join();
  }
  bool failed() const { return failed_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::thread thread_;
};

// Level and pitch of the steady part of a 16 kHz capture.
void expect_tone(const std::vector<float>& x, const char* path) {
  ASSERT_GT(x.size(), 10000u) << path;
  const std::size_t from = 2000, n = x.size() - from - 800;
  const double rms_db = 20.0 * std::log10(testing::rms(x.data() + from, n));
  EXPECT_NEAR(rms_db, -9.03, 1.0) << path;  // a 0.5 sine
  std::size_t crossings = 0;
  for (std::size_t i = from + 1; i < from + n; ++i) crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f) ? 1 : 0;
  const double hz = static_cast<double>(crossings) / 2.0 / (static_cast<double>(n) / 16000.0);
  EXPECT_NEAR(hz, 1000.0, 50.0) << path;
}

class PulseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pulse_.started()) << "pulseaudio could not be started; scripts/setup.sh installs it";
    host_ = velto_platform::audio::make_pulse_host(pulse_.server());
    // The daemon may take a while to come up on a busy machine.
    for (int i = 0; i < 300; ++i) {
      if (auto d = host_->devices(); d && d->size() >= 2) break;
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(host_->devices()) << pulse_.log();
    override_denoiser_model(testing::read_model("denoiser_identity.onnx"));
  }
  void TearDown() override {
    override_denoiser_model({});
  }
  PrivatePulse pulse_;
  std::shared_ptr<velto_platform::audio::AudioHost> host_;
};

TEST_F(PulseHostTest, ListsSourcesWithoutMonitorsAndSinks) {
  const auto inputs = list_host_devices(*host_, Direction::Input);
  ASSERT_EQ(inputs.size(), 1u) << pulse_.log();
  EXPECT_EQ(inputs[0].id, "pulse:velto_mic");
  EXPECT_EQ(inputs[0].name, "Velto-Mic");
  EXPECT_EQ(inputs[0].transport_label, "Virtual");
  const auto outputs = list_host_devices(*host_, Direction::Output);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].id, "pulse:velto_null");
  EXPECT_EQ(default_input_device_id(*host_), "pulse:velto_mic");
  EXPECT_EQ(default_output_device_id(*host_), "pulse:velto_null");
  auto opened = open_input_device(*host_, {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->config.sample_rate, 48000u);
  EXPECT_EQ(opened->config.channels, 2u);
}

TEST_F(PulseHostTest, MicrophoneAndLoopbackCaptureTheClip) {
  Player player(pulse_.server());
  std::this_thread::sleep_for(200ms);

  // A null sink renders in long blocks until its latency adapts to a new monitor stream, so
  // the first second or so of a loopback stream on it can be empty; real sinks start at once.
  auto loopback = LoopbackClipCapture(host_, std::nullopt, 6000ms).capture_clip();
  ASSERT_TRUE(loopback) << capture_error_to_string(loopback.error());
  EXPECT_EQ(loopback->test->loopback_selection, "ok:default");
  EXPECT_EQ(loopback->test->device_name, "Velto-Null");
  EXPECT_EQ(loopback->report.ring_overruns, 0u) << loopback->test->timing->chunks << " chunks, "
                                                << loopback->test->timing->device_samples << " device samples";
  expect_tone(*loopback->report.recording, "loopback");

  auto [tx, rx] = make_channel<std::vector<float>>();
  CaptureTap tap{tx, new_counter()};
  auto live = start_live_capture(host_, std::nullopt, {tap}, {}, {}, {});
  ASSERT_TRUE(live);
  ASSERT_TRUE(testing::wait_for([&] { return live->shared()->audio_started(); }));
  std::this_thread::sleep_for(1500ms);
  auto end = stop_live_capture(std::move(*live), 0, {5s, 10s});
  ASSERT_TRUE(end) << capture_error_to_string(end.error());
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
  std::vector<float> mic;
  while (auto b = rx.try_recv()) mic.insert(mic.end(), b->begin(), b->end());
  EXPECT_EQ(mic.size(), end->recording.report.samples);
  EXPECT_TRUE(end->recording.report.levels.denoised);
  EXPECT_EQ(end->recording.device_name, "Velto-Mic");
  expect_tone(mic, "microphone");
  EXPECT_FALSE(player.failed());
}

// The default build's own denoiser, no stand-in: a dictation from the microphone records.
TEST_F(PulseHostTest, MicrophoneRecordsThroughTheBuiltInDenoiser) {
  override_denoiser_model({});
  Player player(pulse_.server());
  auto [tx, rx] = make_channel<std::vector<float>>();
  CaptureTap tap{tx, new_counter()};
  auto live = start_live_capture(host_, std::nullopt, {tap}, {}, {}, {});
  ASSERT_TRUE(live) << capture_error_to_string(live.error());
  ASSERT_TRUE(testing::wait_for([&] { return live->shared()->audio_started(); }));
  std::this_thread::sleep_for(1000ms);
  auto end = stop_live_capture(std::move(*live), 0, {5s, 10s});
  ASSERT_TRUE(end) << capture_error_to_string(end.error());
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
  EXPECT_TRUE(end->recording.report.levels.denoised);
  std::vector<float> mic;
  while (auto b = rx.try_recv()) mic.insert(mic.end(), b->begin(), b->end());
  ASSERT_GT(mic.size(), 8000u);
  // A steady tone is what a noise tracker learns to lower, but never to silence.
  EXPECT_GT(20.0 * std::log10(testing::rms(mic.data(), mic.size())), -30.0);
  EXPECT_FALSE(player.failed());
}

// The server's count of what a stream captured grows with the source and stands still while
// the source is suspended.
TEST_F(PulseHostTest, AStreamCountsWhatItsSourceCaptured) {
  Player player(pulse_.server());
  const std::string env = "PULSE_SERVER=" + pulse_.server() + " ";
  auto device = host_->default_device(Direction::Input);
  ASSERT_TRUE(device);
  std::atomic<std::uint64_t> delivered{0};
  velto_platform::audio::StreamCallbacks callbacks;
  callbacks.data = [&](const void*, std::size_t n) { delivered += n; };
  auto stream = host_->build_input_stream(device, {48000, 2, velto_platform::audio::SampleFormat::F32}, callbacks);
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_TRUE((*stream)->play());
  // The null sink under the test source renders in long blocks until its latency settles.
  ASSERT_TRUE(testing::wait_for([&] { return delivered.load() > 96000; }));
  constexpr double kPerSecond = 96000.0;
  // What was delivered is read first: the stream keeps delivering while the server is asked.
  const auto seen = delivered.load();
  const auto before = (*stream)->captured_samples();
  ASSERT_TRUE(before.has_value());
  EXPECT_GE(*before, seen);
  ASSERT_EQ(std::system((env + "pactl suspend-source velto_mic 1").c_str()), 0);
  std::this_thread::sleep_for(300ms);
  const auto at_suspend = (*stream)->captured_samples().value_or(0);
  std::this_thread::sleep_for(700ms);
  const auto still = (*stream)->captured_samples().value_or(0);
  EXPECT_LT(static_cast<double>(still - at_suspend), 0.1 * kPerSecond) << at_suspend << " then " << still;
  ASSERT_EQ(std::system((env + "pactl suspend-source velto_mic 0").c_str()), 0);
  ASSERT_TRUE(testing::wait_for([&] { return (*stream)->captured_samples().value_or(0) > still + 48000; }));
}

// A suspended source captures nothing: the meeting track fills that time with one gap of
// about its length and keeps the audio after it in place.
TEST_F(PulseHostTest, ASuspendedSourceIsOneGapOnTheTrack) {
  Player player(pulse_.server());
  const std::string env = "PULSE_SERVER=" + pulse_.server() + " ";
  auto [tx, rx] = make_channel<meeting::TrackBlock>(1 << 16);
  TrackSelection sel{MeetingTrack::Microphone, std::make_shared<ResolvedDeviceSlot>(), {}};
  auto c = open_track_capture(host_, TrackLevelRoute{std::nullopt, 0, MeetingTrack::Microphone}, sel, tx, {}, {});
  tx.release();
  ASSERT_TRUE(c);
  ASSERT_TRUE(testing::wait_for([&] { return c->shared()->audio_started(); }));
  std::this_thread::sleep_for(1000ms);
  const auto suspended = std::chrono::steady_clock::now();
  ASSERT_EQ(std::system((env + "pactl suspend-source velto_mic 1").c_str()), 0);
  std::this_thread::sleep_for(1000ms);
  ASSERT_EQ(std::system((env + "pactl suspend-source velto_mic 0").c_str()), 0);
  const auto resumed = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1000ms);
  request_track_stop(*c);
  auto report = stop_track_capture(std::move(*c), 10s);
  ASSERT_TRUE(report) << capture_error_to_string(report.error());
  // Gaps after the first half second (a slow start may leave one before it).
  std::vector<meeting::SpoolGap> gaps;
  for (const auto& g : report->gaps) {
    if (g.range.start > 8000) gaps.push_back(g);
  }
  ASSERT_EQ(gaps.size(), 1u) << pulse_.log();
  EXPECT_EQ(gaps[0].reason, meeting::GapReason::Synthesized);
  const double gap_ms = static_cast<double>(gaps[0].range.end - gaps[0].range.start) / 16.0;
  const double off_ms = std::chrono::duration<double, std::milli>(resumed - suspended).count();
  EXPECT_GT(gap_ms, off_ms * 0.5) << off_ms;
  EXPECT_LT(gap_ms, off_ms + 400.0) << off_ms;
  std::uint64_t at = 0;
  while (auto b = rx.try_recv()) {
    EXPECT_EQ(b->start, at);
    at = b->start + b->samples.size();
  }
  EXPECT_EQ(at, report->end_position);
  EXPECT_FALSE(player.failed());
}

TEST_F(PulseHostTest, ALostSourceIsReportedAsLost) {
  const std::string env = "PULSE_SERVER=" + pulse_.server() + " ";
  const std::string index_file = ::testing::TempDir() + "velto_module_index";
  ASSERT_EQ(std::system((env + "pactl load-module module-null-source source_name=velto_temp > " + index_file).c_str()), 0);
  std::string index;
  std::ifstream(index_file) >> index;
  std::atomic<int> lost{0};
  auto live = start_live_capture(host_, std::nullopt, {}, {testing::entry("pulse:velto_temp", "velto_temp"), testing::system_default()},
                                 DeviceLostCallback([&] { ++lost; }), {});
  ASSERT_TRUE(live);
  ASSERT_TRUE(testing::wait_for([&] { return live->shared()->audio_started(); }));
  ASSERT_EQ(std::system((env + "pactl unload-module " + index).c_str()), 0);
  testing::wait_for([&] { return lost.load() != 0; });
  EXPECT_EQ(lost.load(), 1) << pulse_.log();
  auto end = stop_live_capture(std::move(*live), 0, {5s, 10s});
  ASSERT_TRUE(end) << capture_error_to_string(end.error());
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::EndedByDeviceLoss);
  EXPECT_FALSE(end->loss_text.empty());
}

}  // namespace
}  // namespace velto_core::capture
