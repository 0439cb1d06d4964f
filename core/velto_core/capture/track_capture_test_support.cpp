/*
 * Sets up the fake host on top of the worker fixture, whose SetUp runs first to install the
 * pass-through model; a test may call play_tone again before opening to replace an endpoint's
 * script.
 */
#include "velto_core/capture/track_capture_test_support.hpp"

namespace velto_core::capture::testing {

TrackCaptureTest::TrackCaptureTest() = default;
TrackCaptureTest::~TrackCaptureTest() = default;

void TrackCaptureTest::SetUp() {
  TrackWorkerTest::SetUp();
  scope.host->add_device(mic("mic", "Desk Mic", 48000, 1));
  scope.host->add_device(speaker("spk", "Speakers", 44100, 2));
  scope.host->set_default(Direction::Input, "mic");
  scope.host->set_default(Direction::Output, "spk");
  play_tone("mic", 48000, 1);
  play_tone("spk", 44100, 2);
}

void TrackCaptureTest::play_tone(const std::string& endpoint, std::uint32_t rate, std::uint16_t channels,
                                 std::chrono::milliseconds first_delay) {
  velto_platform::audio::FakeScript script;
  // A hundredth of the rate is 10 ms: 480 frames at 48000, 441 at 44100. That holds five whole
  // periods of 500 Hz, so the repeated buffer joins without a jump.
  script.events = {velto_platform::audio::fake_f32(sine(500.0, rate, rate / 100, 0.3, channels))};
  script.repeat = true;
  script.first_delay = first_delay;
  scope.host->set_script(endpoint, script);
}

}  // namespace velto_core::capture::testing
