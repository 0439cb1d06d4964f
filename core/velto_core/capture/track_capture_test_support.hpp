#pragma once
// For the meeting track capture tests: a fake host with a 48 kHz microphone and 44.1 kHz
// stereo speakers, both playing a tone without end. The bodies are compiled once, in
// track_capture_test_support.cpp.
#include "velto_core/capture/test_support.hpp"
#include "velto_core/capture/track_capture.hpp"
#include "velto_core/capture/track_test_support.hpp"

namespace velto_core::capture::testing {

class TrackCaptureTest : public TrackWorkerTest {
 protected:
  void SetUp() override;
  FakeHostScope scope;
};

}  // namespace velto_core::capture::testing
