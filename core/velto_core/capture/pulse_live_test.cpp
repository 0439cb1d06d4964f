// Dictations on the real PulseAudio backend against a private daemon: through the default
// build's own denoiser, and from a source that is lost under them.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/capture/pulse_host_test_support.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;
using testing::Player;
using testing::PulseHostTest;

// The default build's own denoiser, no stand-in: a dictation from the microphone records.
TEST_F(PulseHostTest, MicrophoneRecordsThroughTheBuiltInDenoiser) {
  override_denoiser_model({});
  Player player(pulse_.server());
  auto [tx, rx] = make_channel<std::vector<float>>();
  CaptureTap tap{tx, new_counter()};
  auto live = start_live_capture(std::make_shared<CaptureActivity>(), host_, std::nullopt, {tap}, {}, {}, {});
  ASSERT_TRUE(live) << capture_error_to_string(live.error());
  ASSERT_TRUE(testing::wait_for([&] { return live->shared()->audio_started(); }));
  // A second of the microphone, however long a busy machine takes to deliver it.
  std::vector<float> mic;
  ASSERT_TRUE(testing::wait_for([&] {
    while (auto b = rx.try_recv()) mic.insert(mic.end(), b->begin(), b->end());
    return mic.size() >= 16000;
  }));
  auto end = stop_live_capture(std::move(*live), 0, {5s, 10s});
  ASSERT_TRUE(end) << capture_error_to_string(end.error());
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
  EXPECT_TRUE(end->recording.report.levels.denoised);
  while (auto b = rx.try_recv()) mic.insert(mic.end(), b->begin(), b->end());
  ASSERT_GT(mic.size(), 8000u);
  // A steady tone is what a noise tracker learns to lower, but never to silence.
  EXPECT_GT(20.0 * std::log10(testing::rms(mic.data(), mic.size())), -30.0);
  EXPECT_FALSE(player.failed());
}

TEST_F(PulseHostTest, ALostSourceIsReportedAsLost) {
  const std::string env = "PULSE_SERVER=" + pulse_.server() + " ";
  const std::string index_file = ::testing::TempDir() + "velto_module_index";
  ASSERT_EQ(std::system((env + "pactl load-module module-null-source source_name=velto_temp > " + index_file).c_str()), 0);
  std::string index;
  std::ifstream(index_file) >> index;
  std::atomic<int> lost{0};
  auto live = start_live_capture(std::make_shared<CaptureActivity>(), host_, std::nullopt, {}, {testing::entry("pulse:velto_temp", "velto_temp"), testing::system_default()},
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
