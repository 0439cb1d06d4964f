/*
 * Checks the streaming resampler against tones and lengths whose results can be worked out by
 * hand. Each test makes its own resamplers, feeds process in pieces or all at once, and reads the
 * output beside the pending and frame counters. Lengths are compared exactly, tone level and
 * timing within small tolerances.
 */
#include "velto_core/capture/resample.hpp"

#include <gtest/gtest.h>

#include "velto_core/capture/capture_test_support.hpp"

namespace velto_core::capture {
namespace {

using testing::sine;

// Only for rates that need resampling: 16000 Hz gives an empty optional, which the second
// dereference must not meet.
StreamingResampler make(std::uint32_t rate) {
  auto r = StreamingResampler::create(rate);
  EXPECT_TRUE(r && r->has_value());
  return std::move(**r);
}

TEST(StreamingResampler, CreationRules) {
  auto zero = StreamingResampler::create(0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error(), "invalid sample rate(s) for streaming resampling: 0 Hz -> 16000 Hz");
  auto same = StreamingResampler::create(16000);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->has_value());
  // The resampler lines its output up with its input itself.
  EXPECT_EQ(make(48000).output_delay(), 0u);
  EXPECT_EQ(make(44100).output_delay(), 0u);
}

TEST(StreamingResampler, BuffersUntilAFullChunk) {
  auto r = make(48000);
  std::vector<float> out;
  // One frame short of kResampleChunk, so nothing may come out yet; the single sample that follows
  // completes the chunk.
  std::vector<float> in(1023, 0.1f);
  ASSERT_TRUE(r.process(in, out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(r.pending(), 1023u);
  ASSERT_TRUE(r.process(std::vector<float>{0.1f}, out));
  EXPECT_EQ(r.pending(), 0u);
  EXPECT_FALSE(out.empty());
}

// Beyond its pending input the resampler holds back less than 20 ms of output at the common
// device rates, so the chain's live output stays close behind the microphone.
TEST(StreamingResampler, HoldsBackLittleBeyondItsPendingInput) {
  for (std::uint32_t rate : {48000u, 44100u}) {
    auto r = make(rate);
    const auto in = sine(440.0, rate, rate * 5, 0.5);
    std::vector<float> out;
    double worst = 0;
    for (std::size_t at = 0; at + rate / 100 <= in.size(); at += rate / 100) {
      ASSERT_TRUE(r.process(std::span(in).subspan(at, rate / 100), out));
      // Pending input cannot have produced output, so it is taken off first. At 48000 Hz after
      // three 480-frame blocks, 1440 - 416 = 1024 frames were resampled, which is worth 341.3
      // output frames.
      const double owed = static_cast<double>(r.frames_in() - r.pending()) * 16000.0 / rate - static_cast<double>(r.frames_out());
      worst = std::max(worst, owed);
    }
    EXPECT_LT(worst, 320.0) << rate;
  }
}

TEST(StreamingResampler, FlushMakesTheLengthExact) {
  struct Case {
    std::uint32_t rate;
    std::size_t n;
  } cases[] = {{48000, 48000}, {48000, 100}, {44100, 44100}, {44100, 12345}, {8000, 8000}, {22050, 3000}};
  for (const auto& c : cases) {
    auto r = make(c.rate);
    std::vector<float> out;
    const auto in = sine(440.0, c.rate, c.n, 0.5);
    // 777 does not divide 1024, so the pieces straddle the chunk boundaries.
    for (std::size_t at = 0; at < in.size(); at += 777) {
      ASSERT_TRUE(r.process(std::span(in).subspan(at, std::min<std::size_t>(777, in.size() - at)), out));
    }
    auto tail = r.flush();
    ASSERT_TRUE(tail) << tail.error();
    out.insert(out.end(), tail->begin(), tail->end());
    // Integer ceiling: 100 frames at 48000 Hz give (1600000 + 47999) / 48000 = 34, all of it from
    // flush since no chunk ever fills.
    const std::uint64_t expected = (c.n * 16000ull + c.rate - 1) / c.rate;
    EXPECT_EQ(out.size(), expected) << c.rate << " " << c.n;
    EXPECT_EQ(r.frames_out(), expected);
  }
}

TEST(StreamingResampler, KeepsLevelAndTimingOfATone) {
  // 1 kHz at 48 kHz: after removing the delay the output lines up with the input's start.
  auto r = make(48000);
  const auto in = sine(1000.0, 48000, 48000, 0.5);
  std::vector<float> out;
  ASSERT_TRUE(r.process(in, out));
  auto tail = r.flush();
  out.insert(out.end(), tail->begin(), tail->end());
  const auto want = sine(1000.0, 16000, 16000, 0.5);
  double err = 0;
  // The edges are skipped because the filter sees silence beyond them. A shift of one sample would
  // already show as an error near 0.2, since this tone has 16 samples per cycle.
  for (std::size_t i = 1000; i < 15000; ++i) err = std::max(err, static_cast<double>(std::fabs(out[i] - want[i])));
  EXPECT_LT(err, 0.01);
  EXPECT_NEAR(testing::rms(out.data() + 1000, 14000), 0.5 / std::sqrt(2.0), 0.005);
}

TEST(StreamingResampler, RemovesAliasesAboveTheNewNyquist) {
  auto r = make(48000);
  // 12 kHz lies above the 8 kHz limit of the output and would fold to 4 kHz at an RMS near 0.35 if
  // it were not filtered.
  const auto in = sine(12000.0, 48000, 48000, 0.5);
  std::vector<float> out;
  ASSERT_TRUE(r.process(in, out));
  EXPECT_LT(testing::rms(out.data() + 1000, out.size() - 2000), 0.005);
}

}  // namespace
}  // namespace velto_core::capture
