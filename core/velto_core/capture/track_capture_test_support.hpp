#pragma once
// For the meeting track capture tests: a fake host with a 48 kHz microphone and 44.1 kHz
// stereo speakers, both playing a tone without end. The bodies are compiled once, in
// track_capture_test_support.cpp.
#include <chrono>
#include <cstdint>
#include <string>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/track_capture.hpp"
#include "velto_core/capture/track_test_support.hpp"

namespace velto_core::capture::testing {

class TrackCaptureTest : public TrackWorkerTest {
 protected:
  // Out of line, so that a test does not compile the fake host's construction and teardown.
  TrackCaptureTest();
  ~TrackCaptureTest() override;
  void SetUp() override;
  // `endpoint` plays a 500 Hz tone in 10 ms buffers without end, from `first_delay` on.
  void play_tone(const std::string& endpoint, std::uint32_t rate, std::uint16_t channels,
                 std::chrono::milliseconds first_delay = std::chrono::milliseconds(0));

  FakeHostScope scope;
};

}  // namespace velto_core::capture::testing
