/*
 * Pins the exact display texts of capture errors and the first-one-wins rule of two pieces of
 * shared capture state, the failure notifier and the first-buffer time. No test opens a device or
 * sleeps. The expected texts are written out in full, so a change of wording has to be made here
 * too.
 */
#include "velto_core/capture/capture_error.hpp"

#include <gtest/gtest.h>

#include "velto_core/capture/live_capture_shared.hpp"

namespace velto_core::capture {
namespace {

TEST(CaptureError, DisplayTexts) {
  using namespace std::chrono_literals;
  struct Case {
    CaptureError error;
    std::string text;
  } cases[] = {
      {CaptureError::no_input_device(), "no input device: no usable microphone was found"},
      {CaptureError::device_error(""), "audio device error: "},
      {CaptureError::device_error("x"), "audio device error: x"},
      {CaptureError::device_lost(nullptr, "gone"), "audio device lost: gone"},
      {CaptureError::stop_timeout(5s, false),
       "capture thread did not stop within 5.0s (before any audio arrived); it was detached and may hold the "
       "microphone until the audio stack unblocks"},
      {CaptureError::stop_timeout(10s, true),
       "capture thread did not stop within 10.0s (after audio had started); it was detached and may hold the "
       "microphone until the audio stack unblocks"},
      {CaptureError{CaptureErrorKind::ResampleFailed, "r"}, "resample failed: r"},
      {CaptureError{CaptureErrorKind::ClipTooLong, "c"}, "clip too long: c"},
      {worker_panic_error("boom"), "audio device error: the audio worker thread panicked; this recording's audio was lost: boom"},
  };
  for (const auto& c : cases) EXPECT_EQ(capture_error_to_string(c.error), c.text);
}

TEST(CaptureFailureNotifier, ReportsOnceWithTheFirstText) {
  std::vector<std::string> got;
  CaptureFailureNotifier n([&](std::string t) { got.push_back(std::move(t)); });
  // The copy shares its state with `n`: a report through `share` makes `n.failed()` true, and the
  // later report through `n` never reaches the callback.
  CaptureFailureNotifier share = n;
  EXPECT_FALSE(n.failed());
  share.notify_capture_failure("first");
  n.notify_capture_failure("second");
  EXPECT_TRUE(n.failed());
  EXPECT_EQ(got, std::vector<std::string>{"first"});
}

TEST(LiveCaptureShared, FirstBufferIsSetOnce) {
  const auto t0 = std::chrono::steady_clock::now();
  LiveCaptureShared s(t0);
  EXPECT_FALSE(s.first_buffer_at());
  EXPECT_TRUE(s.set_first_buffer_at(t0 + std::chrono::milliseconds(5)));
  // The second set is refused and leaves the first value in place, so 5 ms stays although 9 ms was
  // offered. Both times are built from `t0`, which keeps the test free of real waiting.
  EXPECT_FALSE(s.set_first_buffer_at(t0 + std::chrono::milliseconds(9)));
  EXPECT_EQ(*s.first_buffer_at(), t0 + std::chrono::milliseconds(5));
}

}  // namespace
}  // namespace velto_core::capture
