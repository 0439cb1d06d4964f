// One spoken dictation through the program's dictation run on the tiny models: espeak-ng speech
// through the real Silero detector and the segmentation consumer, recognition, normalisation, a
// cleanup by a fake language model, delivery through the fake clipboard and keyboard, and the
// history file.
#include <atomic>
#include <random>

#include <gtest/gtest.h>

#include "velto_app_lib/dictation/testing/run_rig.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/testing/doubted_voice.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace pr = velto_core::pipeline_runner;

struct EndToEnd : velto_asr::testing::ModelHubFixture {
  void SetUp() override { serve_shipped(); }
};

TEST_F(EndToEnd, ASpokenDictationIsRecognisedCleanedPastedAndStored) {
  const std::string model = "parakeet-tdt-0.6b-v3-int8-prs";
  auto store = velto_core::history::open_trace_store(home.path() / "history.redb");
  ASSERT_TRUE(store) << store.error().text();
  testing::RunRig rig({velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), testing::silero_vad_factory(),
                       *store, testing::capitalising_llm()});
  rig.clipboard->set_content(std::string("what the user had copied"));

  // Speech, a pause long enough to cut, and the speech again.
  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<float> audio = hello;
  audio.insert(audio.end(), 16000, 0.0f);
  audio.insert(audio.end(), hello.begin(), hello.end());
  auto capture = rig.capture(model, audio);
  ASSERT_TRUE(capture) << capture.error();
  capture->end();
  const auto failures = capture->failures;
  auto in = rig.input("e2e-1", model, std::move(*capture));
  in.cleanup_mode = velto_core::config::CleanupMode::Cloud;
  in.cleanup.primary_provider = velto_core::config::CloudProvider::OpenAi;
  in.cleanup.primary_model = "gpt-test";
  auto run = rig.run(std::move(in));

  EXPECT_TRUE(failures->empty()) << failures->front();
  const auto& d = run.finished;
  const auto& t = d.trace;
  ASSERT_FALSE(d.delivered_text.empty()) << (t.failure ? t.failure->error : "no text");
  EXPECT_EQ(d.raw_text, "hello, world from velto hello, world from velto.");
  EXPECT_EQ(d.delivered_text, "Hello, world from velto hello, world from velto.");
  EXPECT_EQ(t.outcome, velto_core::trace::DictationOutcome::Pasted);
  EXPECT_FALSE(t.failed_stage);
  EXPECT_TRUE(t.segmented);
  EXPECT_EQ(t.segment_count, 2u);
  EXPECT_EQ(t.vad_decision, velto_core::trace::VadDecision::Trimmed);
  EXPECT_EQ(t.engine.asr_model, model);
  EXPECT_EQ(t.engine.llm_provider, "openai");
  EXPECT_EQ(t.cost.attempts.size(), 1u);
  EXPECT_EQ(t.words_dictated, 8u);
  EXPECT_TRUE(t.timings_ms.asr && t.timings_ms.inject && t.timings_ms.cleanup && t.timings_ms.e2e);
  EXPECT_EQ(t.machine.os, "linux");
  // The target fetched the text; the user's clipboard is back.
  auto content = rig.clipboard->content();
  ASSERT_TRUE(std::holds_alternative<std::string>(content));
  EXPECT_EQ(std::get<std::string>(content), "what the user had copied");
  EXPECT_EQ(rig.keyboard->steps().size(), 4u);
  EXPECT_EQ(rig.observer->stages(), (std::vector<std::string>{"cleaning", "delivered"}));
  EXPECT_TRUE(rig.observer->notices().empty());
  EXPECT_EQ(rig.observer->kept(), std::vector<std::string>{"e2e-1"});

  ASSERT_TRUE(run.stored && std::holds_alternative<pr::StoreStored>(*run.stored));
  auto stored = (*store)->get("e2e-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->cleaned_text, d.delivered_text);
  EXPECT_EQ((*stored)->raw_text, d.raw_text);
  EXPECT_EQ((*stored)->trace, t);
}

// A muted microphone (-120 dBFS) recorded for five seconds: the detector hears no speech, the
// recogniser is never loaded, nothing is pasted, and the trace says why.
TEST_F(EndToEnd, SilenceNeverReachesTheRecogniser) {
  const std::string model = "parakeet-tdt-0.6b-v3-int8-prs";
  auto loads = std::make_shared<std::atomic<int>>(0);
  auto real = velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto);
  velto_asr::EngineLoader counting = std::make_shared<const std::function<std::expected<std::unique_ptr<velto_asr::AsrEngine>, velto_asr::AsrError>(std::string_view)>>(
      [real, loads](std::string_view id) {
        loads->fetch_add(1);
        return (*real)(id);
      });
  testing::RunRig rig({counting, testing::silero_vad_factory(), nullptr, testing::capitalising_llm()});
  std::mt19937 rng(5);
  std::normal_distribution<float> hush(0.0f, 1e-6f);
  std::vector<float> audio(5 * 16000);
  for (auto& v : audio) v = hush(rng);
  auto capture = rig.capture(model, audio);
  ASSERT_TRUE(capture) << capture.error();
  capture->end();
  auto run = rig.run(rig.input("e2e-silent", model, std::move(*capture)));

  const auto& t = run.finished.trace;
  EXPECT_EQ(t.outcome, velto_core::trace::DictationOutcome::NoSpeech);
  EXPECT_EQ(t.vad_decision, velto_core::trace::VadDecision::Silence);
  EXPECT_TRUE(run.finished.delivered_text.empty());
  EXPECT_TRUE(rig.keyboard->steps().empty());
  EXPECT_EQ(loads->load(), 0);
}

// A soft voice that the detector never calls speech, only doubts: on both recognition paths
// the recogniser gets the dictation whole, from the press, and decides; the segmented model reads
// its words. (The streaming stand-in hears only loud grains, so there the test asks only that it
// was given the audio.)
TEST_F(EndToEnd, ADictationTheDetectorOnlyDoubtsIsStillRecognised) {
  auto detector = testing::silero_vad_factory()();
  ASSERT_TRUE(detector) << detector.error();
  std::vector<float> audio(8000, 0.0f);
  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  audio.insert(audio.end(), hello.begin(), hello.end());
  audio.insert(audio.end(), 8000, 0.0f);
  const auto soft = velto_asr::testing::doubted_voice(**detector, audio);
  ASSERT_FALSE(soft.empty()) << "no level of the clip is doubted by the detector";
  testing::RunRig rig({velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), testing::silero_vad_factory()});
  struct Case {
    std::string model;
    EngineKind engine;
  } cases[] = {{"parakeet-tdt-0.6b-v3-int8-prs", EngineKind::Segmented},
               {std::string(velto_asr::models::kStreamingModelId), EngineKind::Streaming}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto capture = rig.capture(c.model, soft, c.engine);
    ASSERT_TRUE(capture) << capture.error();
    capture->end();
    auto run = rig.run(rig.input("e2e-soft-" + c.model, c.model, std::move(*capture)));
    const auto& t = run.finished.trace;
    EXPECT_EQ(t.vad_decision, velto_core::trace::VadDecision::Dropped);
    if (c.engine == EngineKind::Segmented) {
      EXPECT_EQ(t.outcome, velto_core::trace::DictationOutcome::Pasted) << (t.failure ? t.failure->error : "");
      EXPECT_EQ(run.finished.raw_text, "hello, world from velto.");
    }
  }
}

}  // namespace
}  // namespace velto_app_lib::dictation
