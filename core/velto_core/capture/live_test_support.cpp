/*
 * Builds the fake microphone and the capture that the live tests share. SetUp swaps in an identity
 * denoiser model and adds a looping tone; start() then wires a fresh level channel, the loss
 * counter and the manual clock into a real capture. TearDown waits for the in-flight claim to end
 * before it restores the model.
 */
#include "velto_core/capture/live_test_support.hpp"

namespace velto_core::capture::testing {

using velto_platform::audio::FakeScript;
using velto_platform::audio::SampleFormat;

velto_platform::audio::FakeBuffer tone_buffer(SampleFormat format) {
  const auto f = sine(1000.0, 48000, 480, 0.5, 2);
  if (format == SampleFormat::I16) {
    std::vector<std::int16_t> v(f.size());
    for (std::size_t i = 0; i < f.size(); ++i) v[i] = static_cast<std::int16_t>(f[i] * 32767.0f);
    return velto_platform::audio::fake_i16(v);
  }
  if (format == SampleFormat::U16) {
    std::vector<std::uint16_t> v(f.size());
    // Unsigned samples are centred on 32768: silence gives 32768, and a peak of 0.5 gives 49151.5,
    // cut to 49151.
    for (std::size_t i = 0; i < f.size(); ++i) v[i] = static_cast<std::uint16_t>(f[i] * 32767.0f + 32768.0f);
    return velto_platform::audio::fake_u16(v);
  }
  return velto_platform::audio::fake_f32(f);
}

std::future<LiveCaptureResult> stop_in_background(LiveCapture capture, std::uint32_t stop_tail_ns) {
  // The lambda is mutable because the capture is move-only and has to be moved out of it again.
  return std::async(std::launch::async, [c = std::move(capture), stop_tail_ns]() mutable {
    return stop_live_capture(std::move(c), stop_tail_ns, kDeadlines);
  });
}

LiveCaptureTest::LiveCaptureTest() = default;
LiveCaptureTest::~LiveCaptureTest() = default;

void LiveCaptureTest::SetUp() {
  override_denoiser_model(read_model("denoiser_identity.onnx"));
  add_mic(SampleFormat::F32);
}

void LiveCaptureTest::TearDown() {
  // A detached capture may still be finishing.
  wait_for([this] { return activity->in_flight.load() == 0; });
  override_denoiser_model({});
}

void LiveCaptureTest::add_mic(SampleFormat format, bool repeat) {
  scope.host->add_device(mic("mic", "Desk Mic", 48000, 2, format));
  scope.host->set_default(Direction::Input, "mic");
  FakeScript script;
  script.events = {tone_buffer(format)};
  script.repeat = repeat;
  scope.host->set_script("mic", script);
}

void LiveCaptureTest::use_new_host(SampleFormat format) {
  // Anything set on the old host, such as a script or a pause delay, goes with it and must be set
  // again.
  scope = FakeHostScope{};
  add_mic(format);
}

std::expected<LiveCapture, CaptureError> LiveCaptureTest::start(CaptureTap tap, CaptureFailureNotifier notifier) {
  auto [tx, rx] = make_channel<LevelReading>(4);
  levels = std::move(rx);
  // The callback holds `this`, so the fixture has to outlive the capture thread.
  return start_live_capture(activity, scope.host, tx, {std::move(tap)}, {}, DeviceLostCallback([this] { ++lost; }), std::move(notifier),
                            clock);
}

}  // namespace velto_core::capture::testing
