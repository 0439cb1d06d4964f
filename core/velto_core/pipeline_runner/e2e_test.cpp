// One dictation through the whole pipeline on the tiny models: espeak-ng speech through the
// real Silero detector and the segmentation consumer, recognition, normalisation, a fake
// cleanup, delivery through the fake clipboard and keyboard, and the history file.
#include <gtest/gtest.h>

#include "velto_core/asr/model_hub_test_support.hpp"
#include "velto_core/pipeline_runner/e2e_test_support.hpp"

namespace velto_core::pipeline_runner {
namespace {

struct EndToEnd : ::testing::Test {
  void SetUp() override { hub = asr::testing::shipped_model_hub(); }
  std::shared_ptr<velto_asr::testing::ModelHubFixture> hub;
};

TEST_F(EndToEnd, ASpokenDictationIsRecognisedCleanedPastedAndStored) {
  constexpr std::string_view kModel = "parakeet-tdt-0.6b-v3-int8-prs";
  auto run = testing::run_spoken_dictation(kModel, "e2e-1");
  ASSERT_TRUE(run) << run.error();

  EXPECT_TRUE(run->failures.empty()) << run->failures.front();
  const auto& d = run->finished;
  const auto& t = d.trace;
  ASSERT_FALSE(d.delivered_text.empty()) << (t.failure ? t.failure->error : "no text");
  EXPECT_EQ(d.raw_text, "hello, world from velto hello, world from velto.");
  EXPECT_EQ(d.delivered_text, "Hello, world from velto hello, world from velto.");
  EXPECT_EQ(t.outcome, trace::DictationOutcome::Pasted);
  EXPECT_FALSE(t.failed_stage);
  EXPECT_TRUE(t.segmented);
  EXPECT_EQ(t.segment_count, 2u);
  EXPECT_EQ(t.engine.asr_model, kModel);
  EXPECT_EQ(t.engine.llm_provider, "openai");
  EXPECT_EQ(t.cost.attempts.size(), 1u);
  EXPECT_EQ(t.words_dictated, 8u);
  EXPECT_TRUE(t.timings_ms.asr && t.timings_ms.inject && t.timings_ms.cleanup && t.timings_ms.e2e);
  EXPECT_EQ(t.machine.os, "linux");
  // The target fetched the text; the user's clipboard is back.
  EXPECT_EQ(run->clipboard_text, "what the user had copied");
  EXPECT_EQ(run->keystrokes, 4u);

  ASSERT_TRUE(run->stored && std::holds_alternative<StoreStored>(*run->stored));
  const auto& stored = run->history;
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->cleaned_text, d.delivered_text);
  EXPECT_EQ(stored->raw_text, d.raw_text);
  EXPECT_EQ(stored->trace, t);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
