// The real PulseAudio backend against a private daemon: a null sink plays a known clip, and
// the microphone path (a source remapped from the sink's monitor) and the loopback path
// (the sink's monitor) must both capture it, resampled to 16 kHz, at the expected level.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/clip.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/capture/pulse_host_test_support.hpp"

namespace velto_core::capture {
namespace {

using namespace std::chrono_literals;

using testing::expect_tone;
using testing::Player;
using testing::PulseHostTest;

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
  ASSERT_TRUE(testing::wait_for([&] { return player.playing() || player.failed(); }));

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
  auto live = start_live_capture(std::make_shared<CaptureActivity>(), host_, std::nullopt, {tap}, {}, {}, {});
  ASSERT_TRUE(live);
  ASSERT_TRUE(testing::wait_for([&] { return live->shared()->audio_started(); }));
  // A second and a half of the microphone, however long a busy machine takes to deliver it.
  std::vector<float> mic;
  ASSERT_TRUE(testing::wait_for([&] {
    while (auto b = rx.try_recv()) mic.insert(mic.end(), b->begin(), b->end());
    return mic.size() >= 24000;
  }));
  auto end = stop_live_capture(std::move(*live), 0, {5s, 10s});
  ASSERT_TRUE(end) << capture_error_to_string(end.error());
  EXPECT_EQ(end->kind, LiveCaptureEnd::Kind::Recorded);
  while (auto b = rx.try_recv()) mic.insert(mic.end(), b->begin(), b->end());
  EXPECT_EQ(mic.size(), end->recording.report.samples);
  EXPECT_TRUE(end->recording.report.levels.denoised);
  EXPECT_EQ(end->recording.device_name, "Velto-Mic");
  expect_tone(mic, "microphone");
  EXPECT_FALSE(player.failed());
}

// A test program that crashes leaves no daemon behind: one would hold the program's output
// open, and the test runner would wait for it until its timeout instead of showing the crash.
TEST(PrivatePulseDaemon, GoesWithTheProgramThatStartedIt) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  struct Started {
    pid_t daemon = -1;
    std::array<char, 512> server{};
  };
  const pid_t owner = ::fork();
  ASSERT_GE(owner, 0);
  if (owner == 0) {
    ::close(fds[0]);
    velto_platform::testing::PrivatePulse pulse;
    Started started;
    if (pulse.started()) {
      started.daemon = pulse.pid();
      std::strncpy(started.server.data(), pulse.server().c_str(), started.server.size() - 1);
    }
    (void)!::write(fds[1], &started, sizeof started);
    // As a crash: nothing of the program's own stops the daemon.
    ::raise(SIGKILL);
  }
  ::close(fds[1]);
  Started started;
  const auto got = ::read(fds[0], &started, sizeof started);
  ::close(fds[0]);
  ::waitpid(owner, nullptr, 0);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof started));
  ASSERT_GT(started.daemon, 0) << "pulseaudio did not start; scripts/setup.sh installs it";
  bool gone = true;
  if (const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, started.daemon, 0)); pidfd >= 0) {
    // Its end is a signal on the descriptor; the bound only keeps a failure from hanging.
    pollfd p{pidfd, POLLIN, 0};
    gone = ::poll(&p, 1, 30'000) == 1;
    if (!gone) ::kill(started.daemon, SIGKILL);
    ::close(pidfd);
  } else {
    EXPECT_EQ(errno, ESRCH);
  }
  EXPECT_TRUE(gone) << "the daemon outlived the program that started it";
  std::string_view server(started.server.data());
  if (server.starts_with("unix:")) {
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(server.substr(5)).parent_path(), ec);
  }
}

}  // namespace
}  // namespace velto_core::capture
