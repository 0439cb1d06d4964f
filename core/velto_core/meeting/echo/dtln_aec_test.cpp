#include "velto_core/meeting/echo/dtln_aec.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "velto_base/logging/log.hpp"

namespace velto_core::meeting::echo {
namespace {

std::vector<std::uint8_t> aec_test_model(const char* name) {
  std::ifstream in(std::string(VELTO_TEST_MODELS_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<float> aec_ramp(std::size_t n, float scale) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = scale * static_cast<float>((i * 37) % 101) / 101.0f - scale / 2;
  return v;
}

// Runs `mic` through in steps with a silent reference and returns the output.
std::vector<float> aec_run(DtlnAec& aec, const std::vector<float>& mic) {
  std::vector<float> out(mic.size());
  const std::array<float, kAecShift> silence{};
  for (std::size_t at = 0; at + kAecShift <= mic.size(); at += kAecShift) {
    dtln_aec_process(aec, std::span<const float, kAecShift>(mic.data() + at, kAecShift), silence,
                     std::span<float, kAecShift>(out.data() + at, kAecShift));
  }
  return out;
}

// Long enough for the canceller to find the far end silent for longer than its filter reaches,
// after which it hands the microphone on without working.
TEST(DtlnAec, WithoutReferenceTheMicrophoneComesBackThreeStepsLater) {
  auto aec = dtln_aec_load();
  ASSERT_TRUE(aec.has_value()) << aec.error();
  const auto mic = aec_ramp(kAecShift * 72, 0.5f);
  const auto out = aec_run(*aec, mic);
  for (std::size_t i = 0; i < 3 * kAecShift; ++i) ASSERT_NEAR(out[i], 0.0f, 1e-6f) << i;
  for (std::size_t i = 3 * kAecShift; i < mic.size(); ++i) ASSERT_NEAR(out[i], mic[i - 3 * kAecShift], 1e-4f) << i;

  // A reset forgets the history: the next steps again start from silence.
  dtln_aec_reset(*aec);
  const auto again = aec_run(*aec, mic);
  EXPECT_EQ(again, out);
  EXPECT_EQ(dtln_aec_failed_blocks(*aec), 0u);
}

TEST(DtlnAec, FailingStepsEmitTheDelayedMicrophoneAndWarnOnce) {
  velto_base::logging::CaptureSink logs;
  const auto s1 = aec_test_model("echo_stage1_fail_loud.onnx");
  auto aec = dtln_aec_load_from(s1, embedded_echo_stage2_model());
  ASSERT_TRUE(aec.has_value()) << aec.error();
  // Two loud steps fail (magnitudes above 1000), then quiet ones run again.
  std::vector<float> mic(kAecShift * 8, 0.01f);
  for (std::size_t i = 0; i < 2 * kAecShift; ++i) mic[i] = 20.0f;
  const auto out = aec_run(*aec, mic);
  for (std::size_t i = 0; i < 2 * kAecShift; ++i) ASSERT_EQ(out[i], 0.0f) << "the very first steps carry zeros";
  EXPECT_EQ(dtln_aec_failed_blocks(*aec), 5u) << "loud samples stay in the window for four steps, plus the first";
  const auto warnings = logs.find("DTLN-aec inference failed; emitting the microphone dry");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "velto_core::capture::dtln_aec");
  EXPECT_NE(warnings[0].field("error").find("stage 1: "), std::string::npos);
  // While failing, the output is the microphone window's oldest block: 384 samples late.
  for (std::size_t i = 3 * kAecShift; i < 5 * kAecShift; ++i) ASSERT_EQ(out[i], mic[i - 3 * kAecShift]) << i;
}

TEST(DtlnAec, AFirstStageThatPassesTheMicrophoneIsSkippedAndChangesNothing) {
  // The embedded first stage says it passes the microphone, so the host hands its window to the
  // second stage without the transforms; the test's first stage masks with ones too but says
  // nothing, so it runs through them. Both must give the same output.
  auto skipped = dtln_aec_load_from(embedded_echo_stage1_model(), embedded_echo_stage2_model());
  auto run = dtln_aec_load_from(aec_test_model("echo_stage1_fail_loud.onnx"), embedded_echo_stage2_model());
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  ASSERT_TRUE(run.has_value()) << run.error();
  const auto ref = aec_ramp(kAecShift * 200, 0.4f);
  std::vector<float> mic(ref.size(), 0.0f);
  for (std::size_t i = 400; i < mic.size(); ++i) mic[i] = 0.5f * ref[i - 400] + 0.01f * static_cast<float>((i * 13) % 7);
  std::array<float, kAecShift> a{}, b{};
  float largest = 0.0f, worst = 0.0f;
  for (std::size_t at = 0; at + kAecShift <= mic.size(); at += kAecShift) {
    const std::span<const float, kAecShift> m(mic.data() + at, kAecShift), r(ref.data() + at, kAecShift);
    dtln_aec_process(*skipped, m, r, a);
    dtln_aec_process(*run, m, r, b);
    for (std::size_t i = 0; i < kAecShift; ++i) {
      largest = std::max(largest, std::fabs(b[i]));
      worst = std::max(worst, std::fabs(a[i] - b[i]));
    }
  }
  EXPECT_EQ(dtln_aec_failed_blocks(*run), 0u);
  EXPECT_GT(largest, 0.01f);
  EXPECT_LT(worst, 1e-4f * std::max(largest, 1.0f)) << "the transforms' rounding is all that may differ";
}

TEST(DtlnAec, StepsBetweenPassesThatTheSecondStageDeclaresAreSkippedAndChangeNothing) {
  // The embedded second stage says that the host may skip the steps between its passes; the
  // test's copy of it says nothing, so it runs every step. Both must give the same output, to
  // the bit, through the filter's learning, a realignment and the far end falling silent.
  auto skipped = dtln_aec_load();
  auto every = dtln_aec_load_from(embedded_echo_stage1_model(), aec_test_model("echo_stage2_every_step.onnx"));
  ASSERT_TRUE(skipped.has_value()) << skipped.error();
  ASSERT_TRUE(every.has_value()) << every.error();
  auto ref = aec_ramp(kAecShift * 400, 0.4f);
  std::fill(ref.begin() + kAecShift * 300, ref.end(), 0.0f);
  std::vector<float> mic(ref.size(), 0.0f);
  for (std::size_t i = 0; i < mic.size(); ++i) {
    const std::size_t lag = i < kAecShift * 150 ? 400 : 900;
    mic[i] = (i >= lag ? 0.5f * ref[i - lag] : 0.0f) + 0.01f * static_cast<float>((i * 13) % 7);
  }
  std::vector<float> a(mic.size()), b(mic.size());
  for (std::size_t at = 0; at + kAecShift <= mic.size(); at += kAecShift) {
    const std::span<const float, kAecShift> m(mic.data() + at, kAecShift), r(ref.data() + at, kAecShift);
    dtln_aec_process(*skipped, m, r, std::span<float, kAecShift>(a.data() + at, kAecShift));
    dtln_aec_process(*every, m, r, std::span<float, kAecShift>(b.data() + at, kAecShift));
  }
  EXPECT_EQ(dtln_aec_failed_blocks(*skipped), 0u);
  EXPECT_GT(*std::max_element(b.begin(), b.end()), 0.01f);
  EXPECT_EQ(a, b);
}

TEST(DtlnAec, LoadFailuresNameTheStep) {
  const std::vector<std::uint8_t> garbage{1, 2, 3, 4, 5};
  const auto unsized = aec_test_model("echo_stage2_unsized.onnx");
  for (const auto& [s1, s2, says] : std::vector<std::tuple<std::vector<std::uint8_t>, std::vector<std::uint8_t>, std::string>>{
           {garbage, {}, ""}, {{}, garbage, ""}, {{embedded_echo_stage1_model().begin(), embedded_echo_stage1_model().end()}, unsized,
                                               "\"input_8\" has no fixed shape"}}) {
    auto aec = dtln_aec_load_from(s1, s2);
    ASSERT_FALSE(aec.has_value());
    EXPECT_TRUE(aec.error().starts_with("embedded model: ")) << aec.error();
    EXPECT_NE(aec.error().find(says), std::string::npos) << aec.error();
  }
}

}  // namespace
}  // namespace velto_core::meeting::echo
