/*
 * Feeds a steady tone to the private daemon and measures what a capture made of it. Player writes
 * from its own thread and reports through atomics, so a playback failure shows up as a flag the
 * test reads. PulseHostTest waits for the daemon's devices and overrides the denoiser model during
 * each test.
 */
#include "velto_core/capture/pulse_host_test_support.hpp"

#include <pulse/simple.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_platform/audio/pulse_host.hpp"

namespace velto_core::capture::testing {

using namespace std::chrono_literals;

Player::Player(const std::string& server) {
  thread_ = std::thread([this, server] {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 48000, 2};
    int err = 0;
    // A short buffer keeps the null sink rendering in small blocks, as a real device does.
    pa_buffer_attr attr{};
    // All ones leaves a field to the server, so only tlength is chosen here: 150 ms of stereo
    // float at 48 kHz is 7200 frames, or 57600 bytes.
    attr.maxlength = attr.minreq = attr.prebuf = attr.fragsize = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(150000, &spec));
    pa_simple* s = pa_simple_new(server.c_str(), "velto-test", PA_STREAM_PLAYBACK, "velto_null", "clip", &spec,
                                 nullptr, &attr, &err);
    if (s == nullptr) {
      failed_ = true;
      return;
    }
    std::size_t offset = 0;
    while (!stop_) {
      const auto block = sine(1000.0, 48000, 480, 0.5, 2, offset);
      offset += 480;
      if (pa_simple_write(s, block.data(), block.size() * sizeof(float), &err) < 0) {
        failed_ = true;
        break;
      }
      played_ += 480;
      playing_ = true;
    }
    pa_simple_free(s);
  });
}

Player::~Player() {
  // Set before the join, or the writer would keep looping and the join would not return.
  stop_ = true;
  thread_.join();
}

void expect_tone(const std::vector<float>& x, const char* path) {
  ASSERT_GT(x.size(), 10000u) << path;
  // Drops 125 ms at the start and 50 ms at the end. The size check above leaves n over 7200, so
  // the unsigned subtraction cannot wrap.
  const std::size_t from = 2000, n = x.size() - from - 800;
  const double rms_db = 20.0 * std::log10(rms(x.data() + from, n));
  EXPECT_NEAR(rms_db, -9.03, 1.0) << path;  // a 0.5 sine
  std::vector<std::size_t> gaps;
  std::size_t last = 0;
  for (std::size_t i = from + 1; i < from + n; ++i) {
    if ((x[i - 1] < 0.0f) == (x[i] < 0.0f)) continue;
    if (last != 0) gaps.push_back(i - last);
    last = i;
  }
  ASSERT_GT(gaps.size(), 100u) << path;
  auto sorted = gaps;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = static_cast<double>(sorted[sorted.size() / 2]);
  double sum = 0.0;
  std::size_t kept = 0;
  for (auto g : gaps) {
    // At 1 kHz the crossings lie about 8 samples apart, so gaps over 12 are dropped; they would
    // pull the pitch down. The median itself passes, so kept is never zero.
    if (static_cast<double>(g) > 1.5 * median) continue;
    sum += static_cast<double>(g);
    ++kept;
  }
  const double hz = 16000.0 / (2.0 * sum / static_cast<double>(kept));
  EXPECT_NEAR(hz, 1000.0, 50.0) << path;
}

PulseHostTest::PulseHostTest() = default;
PulseHostTest::~PulseHostTest() = default;

void PulseHostTest::SetUp() {
  ASSERT_TRUE(pulse_.started()) << "pulseaudio could not be started; scripts/setup.sh installs it";
  host_ = velto_platform::audio::make_pulse_host(pulse_.server());
  // The daemon may take a while to come up on a busy machine.
  for (int i = 0; i < 300; ++i) {
    if (auto d = host_->devices(); d && d->size() >= 2) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(host_->devices()) << pulse_.log();
  override_denoiser_model(read_model("denoiser_identity.onnx"));
}

// Goes back to the built-in denoiser, so the override does not outlast the test.
void PulseHostTest::TearDown() { override_denoiser_model({}); }

}  // namespace velto_core::capture::testing
