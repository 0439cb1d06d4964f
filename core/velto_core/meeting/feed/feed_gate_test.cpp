// The speech gate of the recognition feed, with a detector that hears loud samples as speech.
#include <cmath>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/feed/feed_test_support.hpp"

namespace velto_core::meeting::asr_feed {
namespace {

using namespace testing;
using velto_asr::vad::VadFrame;

struct GateScript {
  int runs = 0;
  int fail_at = -1;
  std::optional<float> probability;  // every frame's, instead of the window's peak
};

// One frame per 512 samples whose probability is the window's peak.
class PeakDetector final : public SpeechDetector {
 public:
  explicit PeakDetector(std::shared_ptr<GateScript> s) : s_(std::move(s)) {}
  std::string_view name() const override { return "peak"; }
  std::expected<std::vector<VadFrame>, std::string> run(std::span<const float> samples, std::uint32_t) override {
    if (s_->runs++ == s_->fail_at) return std::unexpected(std::string("the detector broke"));
    std::vector<VadFrame> frames;
    for (std::size_t at = 0; at < samples.size(); at += 512) {
      float peak = 0;
      for (std::size_t i = at; i < std::min(samples.size(), at + 512); ++i) peak = std::max(peak, std::fabs(samples[i]));
      const auto end_ms = static_cast<std::uint32_t>(std::min(samples.size(), at + 512) / 16);
      frames.push_back({.probability = s_->probability.value_or(peak), .start_ms = static_cast<std::uint32_t>(at / 16), .end_ms = end_ms});
    }
    return frames;
  }

 private:
  std::shared_ptr<GateScript> s_;
};

struct PeakSource final : VadSource {
  std::shared_ptr<GateScript> script = std::make_shared<GateScript>();
  bool refuse = false;
  SpeechDetectorBuilder builder() const override {
    return [s = script, refuse = refuse]() -> std::expected<std::unique_ptr<SpeechDetector>, std::string> {
      if (refuse) return std::unexpected(std::string("no detector here"));
      return std::make_unique<PeakDetector>(s);
    };
  }
};

// `pattern`: one grain per character, 's' speech and '.' silence.
void queue_grains(FeedRig& rig, std::string_view pattern) {
  std::uint64_t at = 0;
  for (const char c : pattern) {
    rig.audio(sound_block(at, kGrain, c == 's' ? 0.3f : 0.0f, at / 16));
    at += kGrain;
  }
}

TEST(AsrFeedGate, SilenceAfterTheHangoverIsSkippedAndSpeechReturningStartsACleanStream) {
  FeedRig rig;
  auto source = std::make_shared<PeakSource>();
  rig.settings.vad_source = source;
  rig.settings.silence_timeout_ms = 100'000;  // only the gate closes here
  // Speech reaches 8,960; the hangover runs to 56,960, so grains from 62,720 on are skipped.
  queue_grains(rig, "s.........ss");
  const auto report = rig.run();
  EXPECT_EQ(rig.model->log->feeds.size(), 7u + 2u);
  EXPECT_EQ(report.gated_samples, 3 * kGrain);
  EXPECT_EQ(report.gated_stretches, 1u);
  EXPECT_EQ(report.gate_resets, 1u);
  EXPECT_EQ(report.expected_epoch, 2u);
  EXPECT_EQ(rig.model->log->resets, 2);
  EXPECT_FALSE(report.gate_error.has_value());
  // The first skip closed the utterance; the speech after it is a new one on the new stream.
  const auto rows = finals(rig.messages());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].samples, (store::Range{0, 7 * kGrain}));
  EXPECT_EQ(rows[1].samples, (store::Range{10 * kGrain, 12 * kGrain}));
  EXPECT_EQ(rows[1].epoch, 2u);
  EXPECT_EQ(report.final_position, 12 * kGrain);
}

TEST(AsrFeedGate, SpeechIsAProbabilityAboveOneFifth) {
  for (const float p : {0.2f, 0.2001f}) {
    SCOPED_TRACE(p);
    FeedRig rig;
    auto source = std::make_shared<PeakSource>();
    source->script->probability = p;
    rig.settings.vad_source = source;
    queue_grains(rig, "..........");
    const auto report = rig.run();
    // Silence is fed until the hangover after the origin (48,000) has passed.
    EXPECT_EQ(report.gated_samples, p > 0.2f ? 0u : 4 * kGrain);
  }
}

TEST(AsrFeedGate, AGateThatWillNotBuildOrFailsFeedsEveryGrainAndSaysWhy) {
  struct Case {
    bool refuse;
    int fail_at;
    const char* message;
    const char* detail;
  };
  const Case cases[] = {
      {true, -1, "the meeting ASR feed's speech gate would not build; feeding every grain", "no detector here"},
      {false, 4, "the meeting ASR feed's speech gate failed; feeding every grain", "the detector broke"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    FeedRig rig;
    velto_base::logging::CaptureSink logs;
    auto source = std::make_shared<PeakSource>();
    source->refuse = c.refuse;
    source->script->fail_at = c.fail_at;
    rig.settings.vad_source = source;
    queue_grains(rig, "............");
    const auto report = rig.run();
    const auto warned = logs.find(c.message);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("detail"), c.detail);
    EXPECT_EQ(report.gate_error, c.detail);
    EXPECT_EQ(rig.model->log->feeds.size(), 12u);
    EXPECT_EQ(report.gated_samples, 0u);
    EXPECT_EQ(source->script->runs, c.refuse ? 0 : 5);
  }
}

}  // namespace
}  // namespace velto_core::meeting::asr_feed
