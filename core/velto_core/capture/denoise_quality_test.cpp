#include "velto_core/capture/denoise_quality.hpp"

#include <gtest/gtest.h>
#include <onnxruntime_cxx_api.h>

#include <cmath>

#include "velto_base/onnx/session_options.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/denoise.hpp"

namespace velto_core::capture {
namespace {

// The model this build carries, whatever it is, must clean noisy speech and leave clean
// speech alone. The figures are loose forms of what the capture benchmark reports.
TEST(DenoiseQualityTest, EmbeddedDenoiserCleansNoiseAndKeepsSpeech) {
  override_denoiser_model({});
  ASSERT_FALSE(embedded_denoiser_model().empty()) << "the default build embeds a denoiser";
  const auto speech = testing::read_f32("denoise/speech48.f32");
  const auto white = testing::read_f32("denoise/white48.f32");
  const auto babble = testing::read_f32("denoise/babble48.f32");
  ASSERT_GT(speech.size(), 48000u * 5);
  auto q = measure_denoise_quality(speech, white, babble, 5.0);
  ASSERT_TRUE(q) << q.error();
  EXPECT_GE(q->white_out_db - q->white_in_db, 3.0);
  EXPECT_GT(q->babble_out_db - q->babble_in_db, 0.0);
  EXPECT_LE(std::fabs(q->clean_level_change_db), 1.5);
  EXPECT_GE(q->worst_onset_change_db, -3.0) << "a word start was gated away";
  EXPECT_GE(q->noise_floor_drop_db, 6.0);
}

// A muted microphone hands the chain exact zeros: from the start, and after sound for longer
// than the model's smoothed band power takes to decay to nothing. Its gain divides by that
// power, so both must stay finite, and sound after the silence must come through.
TEST(DenoiseQualityTest, EmbeddedDenoiserStaysFiniteThroughDigitalSilence) {
  override_denoiser_model({});
  const auto tone = testing::sine(440.0, 48000, 48000, 0.3);
  std::vector<float> in(48000 * 2, 0.0f);
  in.insert(in.end(), tone.begin(), tone.end());
  in.insert(in.end(), 48000 * 5, 0.0f);
  in.insert(in.end(), tone.begin(), tone.end());
  auto out = run_chain_48k(in, true);
  ASSERT_TRUE(out) << out.error();
  ASSERT_EQ(out->size(), in.size() / 3);
  for (std::size_t i = 0; i < out->size(); ++i) ASSERT_TRUE(std::isfinite((*out)[i])) << i;
  const std::size_t last = out->size() - 16000;
  EXPECT_GT(testing::rms(out->data() + last + 4000, 8000), 0.1);
}

// A graph that passes everything through scores nothing, so the figures above do catch a
// broken model.
TEST(DenoiseQualityTest, APassThroughModelShowsNoImprovement) {
  override_denoiser_model(testing::read_model("denoiser_identity.onnx"));
  const auto speech = testing::read_f32("denoise/speech48.f32");
  auto q = measure_denoise_quality(speech, testing::read_f32("denoise/white48.f32"),
                                   testing::read_f32("denoise/babble48.f32"), 5.0);
  override_denoiser_model({});
  ASSERT_TRUE(q) << q.error();
  EXPECT_NEAR(q->white_out_db, q->white_in_db, 0.5);
  EXPECT_NEAR(q->noise_floor_drop_db, 0.0, 0.5);
  EXPECT_NEAR(q->clean_level_change_db, 0.0, 0.2);
}

// The intelligibility proxy: 1 for the clean speech however loud, and lower the more noise is
// added, which is all the benchmark reads from it.
TEST(DenoiseQualityTest, IntelligibilityProxyFallsWithNoiseAndIgnoresLevel) {
  const auto speech48 = testing::read_f32("denoise/speech48.f32");
  const auto white48 = testing::read_f32("denoise/white48.f32");
  auto clean = run_chain_48k(speech48, false);
  ASSERT_TRUE(clean) << clean.error();
  std::vector<float> quieter(clean->begin(), clean->end());
  for (auto& v : quieter) v *= 0.25f;
  EXPECT_NEAR(stoi_proxy(*clean, *clean), 1.0, 1e-6);
  EXPECT_NEAR(stoi_proxy(*clean, quieter), 1.0, 1e-6);
  double previous = 1.0;
  for (double snr : {20.0, 5.0, -5.0}) {
    auto noisy = mix_at_snr(speech48, white48, snr);
    ASSERT_TRUE(noisy) << noisy.error();
    auto noisy16 = run_chain_48k(*noisy, false);
    ASSERT_TRUE(noisy16) << noisy16.error();
    const double d = stoi_proxy(*clean, *noisy16);
    EXPECT_LT(d, previous) << snr << " dB";
    EXPECT_GT(d, 0.0) << snr << " dB";
    previous = d;
  }
}

#ifdef VELTO_DENOISER_GENERATED
TEST(DenoiseQualityTest, GeneratedModelNamesItsGeneratorAndParameters) {
  const auto model = embedded_denoiser_model();
  auto options = velto_base::onnx::new_session_options();
  ASSERT_TRUE(options);
  Ort::Session session(velto_base::onnx::ort_env(), model.data(), model.size(), *options);
  Ort::AllocatorWithDefaultOptions alloc;
  auto meta = session.GetModelMetadata();
  auto read = [&](const char* key) {
    auto v = meta.LookupCustomMetadataMapAllocated(key, alloc);
    return v ? std::string(v.get()) : std::string();
  };
  EXPECT_EQ(read("generator"), "tools/models/denoiser.py");
  EXPECT_NE(read("algorithm").find("minimum tracking"), std::string::npos) << read("algorithm");
  EXPECT_NE(read("parameters").find("\"k\": 3.0"), std::string::npos) << read("parameters");
  EXPECT_EQ(read("sample_rate"), "16000");
}
#endif

}  // namespace
}  // namespace velto_core::capture
