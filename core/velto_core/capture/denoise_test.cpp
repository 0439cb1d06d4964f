/*
 * Checks the denoising chain mostly by comparing it with a twin that skips the denoiser, so that
 * with a pass-through model the two outputs must agree sample by sample. The second argument of
 * load_gtcrn makes that twin. The model is picked through a shared override that the fixture sets
 * before a test and clears after it, and a test that wants another model changes the override
 * before it loads its chain. Models that fail on loud input drive the error paths, both in strict
 * mode, where the error comes back, and in recovering mode, where the audio goes on un-denoised.
 */
#include "velto_core/capture/denoise.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/capture/capture_test_support.hpp"

namespace velto_core::capture {
namespace {

using testing::read_model;
using testing::sine;

class DenoiseTest : public ::testing::Test {
 protected:
  void SetUp() override { override_denoiser_model(read_model("denoiser_identity.onnx")); }
  // Also undoes whatever model a test body set in its place. It runs even when an ASSERT ends the
  // body early, so one test's model does not reach the next.
  void TearDown() override { override_denoiser_model({}); }

  // Feeds the whole input in chunks of `step` samples and then flushes, since the denoiser holds
  // samples back that only the flush hands over. The last chunk may be short: 1000 samples at step
  // 333 go in as 333, 333, 333 and 1.
  static std::vector<float> run(DenoiseChain& c, const std::vector<float>& in, std::size_t step, ChainMode mode) {
    std::vector<float> out;
    for (std::size_t at = 0; at < in.size(); at += step) {
      const auto n = std::min(step, in.size() - at);
      auto r = c.denoise_chunk(std::span(in).subspan(at, n), mode, out);
      EXPECT_TRUE(r) << r.error();
    }
    auto tail = c.flush_denoise_chain(mode);
    EXPECT_TRUE(tail);
    out.insert(out.end(), tail->begin(), tail->end());
    return out;
  }
};

// A frame is 512 samples long and moves on by 256. So 511 samples give nothing, and the 512th
// releases the first 256, the half that the next frame no longer covers.
TEST_F(DenoiseTest, DenoiserHoldsBackUntilAFrame) {
  auto d = *GtcrnDenoiser::create(read_model("denoiser_identity.onnx"));
  std::vector<float> out;
  ASSERT_TRUE(d->stream_chunk(std::vector<float>(511, 0.1f), out));
  EXPECT_TRUE(out.empty());
  ASSERT_TRUE(d->stream_chunk(std::vector<float>{0.1f}, out));
  EXPECT_EQ(out.size(), 256u);
  // The first sample is normalised by w² alone, which is 0 there.
  EXPECT_FLOAT_EQ(out[0], 0.3f * 0.1f);
  EXPECT_NEAR(out[100], 0.1f, 1e-5);

  // A stream shorter than one frame comes out in the flush, cut to its true length: 100 samples
  // in, 100 out, with no padding left on.
  auto e = *GtcrnDenoiser::create(read_model("denoiser_identity.onnx"));
  std::vector<float> short_out;
  ASSERT_TRUE(e->stream_chunk(std::vector<float>(100, 0.2f), short_out));
  ASSERT_TRUE(e->flush(short_out));
  EXPECT_EQ(short_out.size(), 100u);
}

TEST_F(DenoiseTest, IdentityModelReproducesTheFilteredInputExactly) {
  // At 16 kHz there is no resampler: with the identity stand-in the chain's output equals
  // the high-passed input, sample for sample, apart from the very first.
  auto plain = *DenoiseChain::load_gtcrn(16000, true);
  auto denoised = *DenoiseChain::load_gtcrn(16000, false);
  const auto in = sine(440.0, 16000, 16000, 0.4);
  // The two runs use different chunk sizes, and neither 160 nor 333 lines up with the 256-sample
  // hop, so a match also shows that chunk borders leave no trace in the output.
  const auto want = run(plain, in, 160, ChainMode::Strict);
  const auto got = run(denoised, in, 333, ChainMode::Strict);
  ASSERT_EQ(got.size(), in.size());
  ASSERT_EQ(want.size(), in.size());
  for (std::size_t i = 1; i < in.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-5) << i;
  const auto levels = denoised.collect_chain_levels();
  EXPECT_TRUE(levels.denoised);
  EXPECT_FALSE(levels.resampled);
  EXPECT_NEAR(*levels.floor_before_dbfs, *levels.floor_after_dbfs, 0.1);
}

TEST_F(DenoiseTest, WithoutAModelTheChainCannotLoad) {
  override_denoiser_model({});
  // Clearing the override falls back to the embedded model, so the load failure can be seen only
  // in a build that carries none.
  if (!embedded_denoiser_model().empty()) GTEST_SKIP() << "this build carries a denoiser model";
  auto c = DenoiseChain::load_gtcrn(48000, false);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "failed to load the embedded GTCRN model: no denoiser model was built into this program");
  // The chain without the denoiser needs no model and must still load.
  EXPECT_TRUE(DenoiseChain::load_gtcrn(48000, true));
}

// The answer may be true only when the named output is a plain copy of the named input. Half a
// model file and an empty one must give false as well.
TEST_F(DenoiseTest, TellsWhichCachesAModelGivesBackUnchanged) {
  const auto identity = read_model("denoiser_identity.onnx");
  const auto fail_loud = read_model("denoiser_fail_loud.onnx");
  const auto embedded = embedded_denoiser_model();
  const std::vector<std::uint8_t> cut(identity.begin(), identity.begin() + static_cast<std::ptrdiff_t>(identity.size() / 2));
  // Holds views and raw pointers, so the model vectors above must outlive the case list.
  struct Case {
    std::span<const std::uint8_t> model;
    const char *input, *output;
    bool passes;
  };
  std::vector<Case> cases{
      {identity, "conv_cache", "conv_cache_out", true},
      {identity, "inter_cache", "inter_cache_out", true},
      {identity, "tra_cache", "conv_cache_out", false},  // an Identity, but of another input
      {fail_loud, "mix", "enh", false},                  // made by a Reshape
      {cut, "conv_cache", "conv_cache_out", false},
      {{}, "conv_cache", "conv_cache_out", false},
  };
  if (!embedded.empty()) {
    cases.push_back({embedded, "conv_cache", "conv_cache_out", true});
    cases.push_back({embedded, "inter_cache", "inter_cache_out", false});  // where its state lives
  }
  for (const auto& c : cases) {
    EXPECT_EQ(model_passes_through(c.model, c.input, c.output), c.passes) << c.input << " -> " << c.output << " of " << c.model.size() << " bytes";
  }
}

TEST_F(DenoiseTest, ShortEnhIsRefused) {
  override_denoiser_model(read_model("denoiser_short_enh.onnx"));
  auto c = *DenoiseChain::load_gtcrn(16000, false);
  std::vector<float> out;
  // 512 samples fill exactly one frame, so this first call already runs the model and meets the
  // length check.
  auto r = c.denoise_chunk(std::vector<float>(512, 0.1f), ChainMode::Strict, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "GTCRN \"enh\" tensor had unexpected length 512 (expected 514)");
}

TEST_F(DenoiseTest, RecoveringFromAFailedFrameNeitherLosesNorDuplicates) {
  override_denoiser_model(read_model("denoiser_fail_loud.onnx"));
  velto_base::logging::CaptureSink sink;
  auto plain = *DenoiseChain::load_gtcrn(16000, true);
  auto chain = *DenoiseChain::load_gtcrn(16000, false);
  auto in = sine(300.0, 16000, 8000, 0.3);
  // Alternating signs leave the burst no DC for the high-pass to take out, so it reaches the model
  // loud. It lies in the sixth chunk of 700, samples 3500 to 4199, with ordinary audio on both
  // sides to show the chain failing and then recovering.
  for (std::size_t i = 4000; i < 4100; ++i) in[i] = (i % 2 == 0) ? 40.0f : -40.0f;  // frames over it fail
  // The reference carries the burst too, so a failed stretch that is passed through must match it
  // like the rest.
  const auto want = run(plain, in, 700, ChainMode::Recovering);
  const auto got = run(chain, in, 700, ChainMode::Recovering);
  ASSERT_EQ(got.size(), in.size());
  EXPECT_FALSE(chain.flush_lost());
  EXPECT_TRUE(sink.contains(
      "GTCRN streaming inference failed for this chunk; the recording carries un-denoised (but still "
      "high-pass-filtered and correctly-resampled) audio for it instead (accepted residual, F-86 S1a-2 orchestrator "
      "triage; revisit trigger = any real denoise failure record -- F-86 fix batch A, ARCH-6)"));
  // Every sample is in place: the denoised stretches equal the input (identity), the failed
  // stretch is the input itself; only a restart's first sample differs.
  int differing = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (std::fabs(got[i] - want[i]) > 1e-4f) ++differing;
  }
  // A lost or doubled block would shift the sine after it and make far more than three samples
  // differ.
  EXPECT_LE(differing, 3);
}

TEST_F(DenoiseTest, AFailedFlushHandsTheTailBackUndenoised) {
  override_denoiser_model(read_model("denoiser_fail_loud.onnx"));
  velto_base::logging::CaptureSink sink;
  auto plain = *DenoiseChain::load_gtcrn(16000, true);
  auto chain = *DenoiseChain::load_gtcrn(16000, false);
  auto in = sine(300.0, 16000, 3000, 0.3);
  // With a hop of 256, the last full frame within 3000 samples starts at 2304 and ends at 2815.
  // The burst starts at 2900, so no frame fails before the flush.
  for (std::size_t i = 2900; i < 3000; ++i) in[i] = (i % 2 == 0) ? 40.0f : -40.0f;  // only the flush frame sees it
  const auto want = run(plain, in, 1000, ChainMode::Recovering);
  const auto got = run(chain, in, 1000, ChainMode::Recovering);
  ASSERT_EQ(got.size(), in.size());
  EXPECT_FALSE(chain.flush_lost());
  EXPECT_TRUE(sink.contains("GTCRN's own end-of-stream flush failed; the final samples are passed through un-denoised instead"));
  int differing = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (std::fabs(got[i] - want[i]) > 1e-4f) ++differing;
  }
  EXPECT_LE(differing, 1);
}

TEST_F(DenoiseTest, StrictModeReturnsTheFailure) {
  override_denoiser_model(read_model("denoiser_fail_loud.onnx"));
  auto chain = *DenoiseChain::load_gtcrn(16000, false);
  std::vector<float> out;
  std::vector<float> loud(1024, 0.0f);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i % 2 == 0) ? 40.0f : -40.0f;
  auto r = chain.denoise_chunk(loud, ChainMode::Strict, out);
  ASSERT_FALSE(r);
  // Finding the prefix at position 0 is a starts-with test; the rest of the message is left open.
  EXPECT_EQ(r.error().rfind("GTCRN inference failed: ", 0), 0u) << r.error();
}

TEST_F(DenoiseTest, ChainFigures) {
  auto c = *DenoiseChain::load_gtcrn(48000, false);
  c.set_channels(2);
  const auto stereo = sine(1000.0, 48000, 48000, 0.5, 2);
  std::vector<float> out;
  // The second of interleaved stereo is 96000 values, and 960 of them are 480 sample pairs, or 10
  // ms. The 48000 mono samples become 16000 at a third of the rate.
  for (std::size_t at = 0; at < stereo.size(); at += 960) {
    auto mono = c.downmix(std::span(stereo).subspan(at, 960));
    ASSERT_TRUE(c.denoise_chunk(mono, ChainMode::Recovering, out));
  }
  auto tail = c.flush_denoise_chain(ChainMode::Recovering);
  out.insert(out.end(), tail->begin(), tail->end());
  EXPECT_EQ(out.size(), 16000u);
  EXPECT_EQ(c.samples_out(), 16000u);
  // The first 2000 samples are left out so that the filters can settle. A sine of amplitude 0.5
  // has an RMS of about 0.354.
  EXPECT_NEAR(testing::rms(out.data() + 2000, 12000), 0.5 / std::sqrt(2.0), 0.01);
  auto l = c.collect_chain_levels();
  EXPECT_TRUE(l.resampled);
  EXPECT_EQ(l.native_rate, 48000u);
  EXPECT_GT(c.timers().downmix_ms, 0.0);

  auto odd = *DenoiseChain::load_gtcrn(16000, true);
  odd.set_channels(2);
  // The lone last value is averaged over the one channel present: 0.9 stays 0.9 and is not halved
  // to 0.45.
  auto mono = odd.downmix(std::vector<float>{0.2f, 0.4f, 0.9f});
  EXPECT_EQ(std::vector<float>(mono.begin(), mono.end()), (std::vector<float>{0.3f, 0.9f}));
}

TEST_F(DenoiseTest, HighPassRemovesDc) {
  auto c = *DenoiseChain::load_gtcrn(16000, true);
  std::vector<float> out;
  ASSERT_TRUE(c.denoise_chunk(std::vector<float>(16000, 0.5f), ChainMode::Strict, out));
  // The filter lets the initial step through almost whole and then decays towards zero, so only
  // the end of the second shows the DC gone.
  EXPECT_GT(out[0], 0.4f);
  EXPECT_LT(std::fabs(out.back()), 1e-3f);
}

// Advancing returns the position before the move, so the first call gives 0 and leaves the
// high-water mark at 100. A reset to 50 would hand out positions 50 to 99 twice and is refused,
// while one to 500 just leaves a gap. The reset alone does not raise the mark.
TEST_F(DenoiseTest, PositionsAndResets) {
  auto c = *DenoiseChain::load_gtcrn(16000, true);
  EXPECT_EQ(*c.advance_chain_position(100), 0u);
  EXPECT_EQ(c.high_water(), 100u);
  EXPECT_EQ(c.reset_denoise_chain(50).error(), "the reset origin overlaps previously returned audio");
  ASSERT_TRUE(c.reset_denoise_chain(500));
  EXPECT_EQ(*c.advance_chain_position(0), 500u);
  EXPECT_EQ(c.high_water(), 100u);
  EXPECT_EQ(*c.advance_chain_position(10), 500u);
  EXPECT_EQ(c.position(), 510u);
}

}  // namespace
}  // namespace velto_core::capture
