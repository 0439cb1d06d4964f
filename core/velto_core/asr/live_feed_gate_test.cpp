// The live feed's speech gate: silence never reaches the streaming engine; speech, heard late or
// only doubted, reaches it from the press on; and a detector that cannot run lets everything
// through, said so in the status.
#include "velto_core/asr/live_feed.hpp"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "velto_asr/nemotron/streaming_engine.hpp"
#include "velto_asr/testing/doubted_voice.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_core/asr/live_feed_test_support.hpp"

namespace velto_core::asr {
namespace {

using velto_asr::nemotron::NemotronStreamingEngine;
using testing::LiveFeedTest;
using Decision = trace::VadDecision;

// Each call of the returned factory loads a new detector, so the cases share no detector state; a
// load error is passed on as text.
velto_asr::vad::VadFactory silero() {
  return []() -> std::expected<std::unique_ptr<velto_asr::vad::VadEngine>, std::string> {
    auto v = velto_asr::vad::load_silero_vad(0.5f);
    if (!v) return std::unexpected(v.error());
    return std::make_unique<velto_asr::vad::SileroVad>(std::move(*v));
  };
}

// Digital silence as a muted microphone gives it: noise at -120 dBFS.
std::vector<float> hush(std::size_t n) {
  // The fixed seed gives the same noise on every call.
  std::mt19937 rng(11);
  // A deviation of 1e-6 of full scale is 20 * log10(1e-6) = -120 dB.
  std::normal_distribution<float> d(0.0f, 1e-6f);
  std::vector<float> out(n);
  for (auto& v : out) v = d(rng);
  return out;
}

// Cuts audio into blocks of 1600 samples with a shorter last one: 4000 samples give 1600, 1600 and
// 800. Empty audio gives no blocks.
std::vector<std::vector<float>> blocks(const std::vector<float>& audio) {
  std::vector<std::vector<float>> out;
  for (std::size_t at = 0; at < audio.size(); at += 1600) {
    out.emplace_back(audio.begin() + static_cast<std::ptrdiff_t>(at),
                     audio.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, audio.size())));
  }
  return out;
}

TEST_F(LiveFeedTest, TheSpeechGateFeedsFromThePressOnceItHearsOrDoubtsSpeech) {
  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  struct Case {
    const char* what;
    std::vector<float> audio;
    velto_asr::vad::VadFactory vad;
    Decision decision;
    // Both bounds are equal in each case below, so together they fix the exact number of samples
    // the engine was fed.
    std::size_t fed_at_most;
    std::size_t fed_at_least;
  };
  // 32000 samples are two seconds at 16 kHz, placed before the clip so that speech starts late.
  std::vector<float> late = hush(32000);
  late.insert(late.end(), hello.begin(), hello.end());
  std::vector<Case> cases;
  auto detector = silero()();
  ASSERT_TRUE(detector) << detector.error();
  const auto soft = velto_asr::testing::doubted_voice(**detector, late);
  // An empty clip would set both bounds of its case to 0 and so no longer show that doubted audio
  // is fed.
  ASSERT_FALSE(soft.empty()) << "no level of the clip is doubted by the detector";
  cases.push_back({"silence only", hush(48000), silero(), Decision::Silence, 0, 0});
  // The words the detector heard late are not lost: the engine hears the whole dictation.
  cases.push_back({"speech after two seconds", late, silero(), Decision::Trimmed, late.size(), late.size()});
  // Despite its name, Dropped goes with audio that was fed: SpeechOnsetGate::finish() hands over
  // all it still holds when speech was doubted but never heard, hence the full size here.
  cases.push_back({"a voice the detector only doubts", soft, silero(), Decision::Dropped, soft.size(), soft.size()});
  // An empty factory leaves the feed without a detector; like the failing factory below, it must
  // cost no audio.
  cases.push_back({"no detector", late, {}, Decision::Degraded, late.size(), late.size()});
  cases.push_back({"a detector that cannot start",
                   late,
                   []() -> std::expected<std::unique_ptr<velto_asr::vad::VadEngine>, std::string> {
                     return std::unexpected(std::string("no model"));
                   },
                   Decision::Degraded, late.size(), late.size()});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = request(std::string(velto_asr::models::kStreamingModelId), blocks(c.audio));
    r.vad_factory = c.vad;
    // request() has already queued all the blocks, so the consumer reads them and then finds the
    // end of the tap.
    sender_.release();
    auto live = run(std::move(r));
    ASSERT_TRUE(live.has_value()) << live.error();
    EXPECT_EQ(live->status.vad_decision, c.decision);
    auto* engine = dynamic_cast<NemotronStreamingEngine*>(live->engine.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_LE(engine->samples_fed(), c.fed_at_most);
    EXPECT_GE(engine->samples_fed(), c.fed_at_least);
    if (c.decision == Decision::Trimmed) {
      // The counts are read before this move: finalizing destroys the engine, and the raw pointer
      // then dangles. In the other cases `live` goes out of scope at the end of the round, which
      // releases its claim before the next request() takes one.
      auto done = finalize_stream_guarded(std::move(*live));
      ASSERT_TRUE(done.has_value());
      EXPECT_TRUE(done->first.text.starts_with("hello world")) << done->first.text;
    }
  }
}

}  // namespace
}  // namespace velto_core::asr
