/*
 * Replaces the microphone, the recogniser and the voice detector, so that a whole dictation runs
 * without sound hardware or a model. The fake host repeats one short block of tone or silence, and
 * use_fake_recognition puts a host into the machine beside an engine and a detector that go by
 * loudness. The speaking flag therefore decides whether a dictation ends with text or with no
 * speech.
 */
#include "velto_app_lib/dictation/dictation_test_support.hpp"

#include <algorithm>
#include <cmath>

#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/segmentation/segmentation_test_support.hpp"
#include "velto_platform/audio/fake_host.hpp"

namespace velto_app_lib::dictation::testing {
namespace {

namespace audio = velto_platform::audio;

// An engine whose every transcript is one fixed text.
class TextEngine final : public velto_asr::AsrEngine {
 public:
  explicit TextEngine(std::string model) : model_(std::move(model)) {}
  std::string_view name() const override { return "text-engine"; }
  std::string_view model_id() const override { return model_; }
  velto_asr::EnginePlacement placement() const override { return velto_asr::cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return 1; }
  bool is_batch() const override { return true; }
  std::expected<velto_asr::AsrTranscript, velto_asr::AsrError> transcribe(std::span<const float> samples) override {
    velto_asr::AsrTranscript t;
    t.backend = "text-engine";
    t.model_id = model_;
    float peak = 0;
    for (float x : samples) peak = std::max(peak, std::fabs(x));
    // The tone peaks near 0.3 and gives the text; zeros peak at 0 and give an empty transcript, as
    // does an empty span.
    t.text = peak < 0.01f ? "" : "hello from the driver";
    return t;
  }

 private:
  std::string model_;
};

std::vector<float> sine(std::size_t n, float amp) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amp * static_cast<float>(std::sin(2.0 * 3.14159265 * 440.0 * static_cast<double>(i) / 48000.0));
  return v;
}

}  // namespace

std::shared_ptr<audio::FakeHost> fake_microphone(bool speaking) {
  auto host = std::make_shared<audio::FakeHost>();
  host->add_device(velto_core::capture::testing::mic("mic-1", "Test Mic"));
  host->set_default(audio::Direction::Input, "mic-1");
  audio::FakeScript script;
  // 480 samples last 10 ms at the 48000 a second that sine assumes, which matches the interval
  // below, so the sound comes at the pace of a real microphone.
  script.events.push_back(audio::fake_f32(speaking ? sine(480, 0.3f) : std::vector<float>(480, 0.0f)));
  script.repeat = true;
  script.interval = 10ms;
  host->set_script("mic-1", script);
  return host;
}

void use_fake_recognition(machine::Machine& p, std::shared_ptr<audio::FakeHost> host) {
  p.audio = std::move(host);
  // Any model id loads, and the engine reports the same id back, so no model file is needed.
  p.engine_loader = std::make_shared<const std::function<std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>(std::string_view)>>(
      [](std::string_view id) -> std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError> {
        return std::make_unique<TextEngine>(std::string(id));
      });
  p.vad_factory = []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
    return std::make_unique<velto_core::segmentation::testing::LoudnessVad>();
  };
}

}  // namespace velto_app_lib::dictation::testing
