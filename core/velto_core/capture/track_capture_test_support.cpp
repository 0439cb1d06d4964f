#include "velto_core/capture/track_capture_test_support.hpp"

namespace velto_core::capture::testing {

using velto_platform::audio::FakeScript;

void TrackCaptureTest::SetUp() {
  TrackWorkerTest::SetUp();
  scope.host->add_device(mic("mic", "Desk Mic", 48000, 1));
  scope.host->add_device(speaker("spk", "Speakers", 44100, 2));
  scope.host->set_default(Direction::Input, "mic");
  scope.host->set_default(Direction::Output, "spk");
  FakeScript mic_script;
  mic_script.events = {velto_platform::audio::fake_f32(sine(500.0, 48000, 480, 0.3))};
  mic_script.repeat = true;
  scope.host->set_script("mic", mic_script);
  FakeScript spk_script;
  spk_script.events = {velto_platform::audio::fake_f32(sine(500.0, 44100, 441, 0.3, 2))};
  spk_script.repeat = true;
  scope.host->set_script("spk", spk_script);
}

}  // namespace velto_core::capture::testing
