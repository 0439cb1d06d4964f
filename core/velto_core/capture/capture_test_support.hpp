/*
 * Gives the capture tests their inputs and their waiting: model files and float samples from disk,
 * generated tones, fake microphones and speakers, and a polling wait. A test usually builds device
 * specs here, adds them to the fake host and hands that host to the capture code. The helpers are
 * inline, so several test files can include the header.
 */
#pragma once
// Helpers shared by the capture tests.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stop_token>
#include <string>
#include <vector>

namespace velto_core::capture::testing {

inline std::vector<std::uint8_t> read_model(const std::string& name) {
  // A file that cannot be opened gives an empty vector, not an error.
  std::ifstream in(std::string(VELTO_TEST_MODELS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Raw little-endian float32 samples written by the model generators.
inline std::vector<float> read_f32(const std::string& name) {
  const auto bytes = read_model(name);
  // Bytes beyond the last whole float are dropped: 10 bytes give 2 samples.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

// `n` counts frames, so the result holds `n * channels` samples, the same value in each channel of
// a frame. `offset` shifts the phase: a block of 480 frames followed by one with offset 480 makes
// an unbroken tone.
inline std::vector<float> sine(double freq, double rate, std::size_t n, double amp, std::size_t channels = 1,
                               std::size_t offset = 0) {
  std::vector<float> out(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    const float v = static_cast<float>(amp * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i + offset) / rate));
    for (std::size_t c = 0; c < channels; ++c) out[i * channels + c] = v;
  }
  return out;
}

// A token whose stop was already asked for: a worker run on the test's thread drains what is
// queued and returns.
inline std::stop_token stopped_token() {
  std::stop_source source;
  source.request_stop();
  // The token shares ownership of the stop state, so it still reports the stop after `source` is
  // gone.
  return source.get_token();
}

inline double rms(const float* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0.0 : std::sqrt(s / static_cast<double>(n));
}

}  // namespace velto_core::capture::testing

#include <memory>

#include "velto_core/capture/devices.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_platform/audio/fake_host.hpp"

namespace velto_core::capture::testing {

// A fake audio host for the test to hand to capture.
struct FakeHostScope {
  // Shared, because a detached capture thread may outlive the call that started it; a test can
  // watch the use count to learn when that thread has let go.
  std::shared_ptr<velto_platform::audio::FakeHost> host = std::make_shared<velto_platform::audio::FakeHost>();
};

inline config::InputDeviceEntry entry(std::string id, std::string name,
                                      config::InputTransport transport = config::InputTransport::Usb) {
  return config::InputDeviceEntry::device({std::move(id), std::move(name), transport, 1000});
}
inline config::InputDeviceEntry system_default() { return config::InputDeviceEntry::system_default(); }

inline velto_platform::audio::FakeDeviceSpec mic(std::string endpoint, std::optional<std::string> name,
                                                 std::uint32_t rate = 48000, std::uint16_t channels = 1,
                                                 velto_platform::audio::SampleFormat format =
                                                     velto_platform::audio::SampleFormat::F32) {
  velto_platform::audio::FakeDeviceSpec s;
  s.id = std::move(endpoint);
  s.name = std::move(name);
  s.direction = velto_platform::audio::Direction::Input;
  s.config = {rate, channels, format};
  return s;
}
// Built through `mic` with its default sample format and then turned into an output, so a change
// to the defaults there reaches speakers too.
inline velto_platform::audio::FakeDeviceSpec speaker(std::string endpoint, std::optional<std::string> name,
                                                     std::uint32_t rate = 48000, std::uint16_t channels = 2) {
  auto s = mic(std::move(endpoint), std::move(name), rate, channels);
  s.direction = velto_platform::audio::Direction::Output;
  return s;
}

}  // namespace velto_core::capture::testing

#include <chrono>
#include <functional>
#include <thread>

namespace velto_core::capture::testing {

// Polls `done` until it holds or `limit` passes; machines under load start streams slowly.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  // The condition is checked before the clock, so one that already holds succeeds even with a
  // limit of zero. The long default limit costs time only when a test fails.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace velto_core::capture::testing
