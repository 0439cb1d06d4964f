#pragma once
// For the live capture and clip tests: a fake host whose stereo 48 kHz microphone plays a tone,
// and a capture started on it whose stop tail runs on a manual clock. The fixture's bodies are
// compiled once, in live_test_support.cpp.
#include <atomic>
#include <chrono>
#include <expected>
#include <future>
#include <utility>

#include <gtest/gtest.h>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_core::capture::testing {

// Stop deadlines that only guard against a hang: a starved machine can take seconds to stop a
// capture that heard nothing, and a capture detached early would fail the next start.
inline constexpr std::pair<std::chrono::nanoseconds, std::chrono::nanoseconds> kDeadlines{std::chrono::seconds(30),
                                                                                          std::chrono::seconds(30)};

// 10 ms of a 48 kHz stereo tone per buffer, in the given format.
velto_platform::audio::FakeBuffer tone_buffer(velto_platform::audio::SampleFormat format);

// Stops `capture` with a stop tail of `stop_tail_ns` on a thread of its own.
std::future<LiveCaptureResult> stop_in_background(LiveCapture capture, std::uint32_t stop_tail_ns);

class LiveCaptureTest : public ::testing::Test {
 protected:
  // Out of line, so that a test does not compile the fake host's construction and teardown.
  LiveCaptureTest();
  ~LiveCaptureTest() override;
  void SetUp() override;
  void TearDown() override;
  void add_mic(velto_platform::audio::SampleFormat format, bool repeat = true);
  // Replaces the host with a new one whose microphone plays in `format`.
  void use_new_host(velto_platform::audio::SampleFormat format);
  [[nodiscard]] std::expected<LiveCapture, CaptureError> start(CaptureTap tap, CaptureFailureNotifier notifier = {});

  // The stop tail runs on this clock; it moves only when a test moves it.
  velto_base::clock::ManualClock clock;
  FakeHostScope scope;
  Receiver<LevelReading> levels;
  std::atomic<int> lost{0};
  // What the program would hold for its captures.
  std::shared_ptr<CaptureActivity> activity = std::make_shared<CaptureActivity>();
};

}  // namespace velto_core::capture::testing
