// The real PulseAudio backend's streams and a meeting track on them, against a private daemon
// whose sources are suspended under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/pulse_host_test_support.hpp"
#include "velto_core/capture/track_capture.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::Player;
using testing::PulseHostTest;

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
  ASSERT_TRUE(testing::wait_for([&] {
    return std::system((env + "pactl list sources short | grep -q '^[0-9]*\\svelto_mic\\s.*SUSPENDED'").c_str()) == 0;
  }));
  // Counted against the daemon's own pace (what the player hands it), not the wall clock.
  const auto at_suspend = (*stream)->captured_samples().value_or(0);
  const auto played = player.played_frames();
  ASSERT_TRUE(testing::wait_for([&] { return player.played_frames() >= played + 33600; }));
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
  auto [tx, rx] = make_channel<TrackBlock>(1 << 16);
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
  std::vector<SpoolGap> gaps;
  for (const auto& g : report->gaps) {
    if (g.range.start > 8000) gaps.push_back(g);
  }
  ASSERT_EQ(gaps.size(), 1u) << pulse_.log();
  EXPECT_EQ(gaps[0].reason, GapReason::Synthesized);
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

}  // namespace
}  // namespace velto_core::capture
