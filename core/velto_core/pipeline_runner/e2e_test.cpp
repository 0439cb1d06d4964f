// One dictation through the whole pipeline on the tiny models: espeak-ng speech through the
// real Silero detector and the segmentation consumer, recognition, normalisation, a fake
// cleanup, delivery through the fake clipboard and keyboard, and the history file.
#include <gtest/gtest.h>

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_asr/vad/silero_vad.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/asr/model_hub_test_support.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/pipeline_runner/e2e_test_support.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_core::pipeline_runner {
namespace {

// A cleanup that capitalises the first letter, as a model would.
class CapitalisingGateway final : public cleanup::CleanupGateway {
 public:
  [[nodiscard]] velto_base::async::Task<std::expected<cleanup::CleanupResponse, cleanup::LlmError>> cleanup(
      std::string text, const cleanup::ProviderConfig&, std::chrono::milliseconds) override {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    co_return cleanup::CleanupResponse{text, "fake-llm", "cleanup/v4", 0.001, 12, 20, 18};
  }
};

struct EndToEnd : ::testing::Test {
  void SetUp() override { hub = asr::testing::shipped_model_hub(); }
  std::shared_ptr<velto_asr::testing::ModelHubFixture> hub;
};

TEST_F(EndToEnd, ASpokenDictationIsRecognisedCleanedPastedAndStored) {
  constexpr std::string_view kModel = "parakeet-tdt-0.6b-v3-int8-prs";
  velto_base::async::Runtime rt{2, 4};
  velto_base::testing::TempDir dir;
  auto store = history::open_trace_store(dir.path() / "history.redb");
  ASSERT_TRUE(store) << store.error().text();
  auto clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  clipboard->set_content(std::string("what the user had copied"));
  auto keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  auto lifecycle = asr::asr_lifecycle_new(velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), std::nullopt);
  auto gateway = std::make_shared<CapitalisingGateway>();

  testing::DictationServices s{
      {&rt, &watchdog::real_stage_timer()},
      watchdog::new_orphan_counter(),
      lifecycle,
      std::make_shared<inject::TextInjector>(clipboard, keyboard),
      *store,
      std::make_shared<normalize::NormalizeOptions>(),
      [gateway](std::chrono::milliseconds budget) -> std::shared_ptr<const cleanup::CleanupBackend> {
        return std::make_shared<cleanup::CloudCleanup>(cleanup::ProviderConfig{"openai", "gpt-test", {}}, std::nullopt,
                                                       true, gateway, budget);
      }};

  // The capture: speech, a pause long enough to cut, and the speech again, in 20 ms chunks.
  const auto hello = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<float> audio = hello;
  audio.insert(audio.end(), 16000, 0.0f);
  audio.insert(audio.end(), hello.begin(), hello.end());
  auto [tx, rx] = velto_base::thread::make_channel<std::vector<float>>();
  auto dropped = velto_base::thread::new_drop_counter();
  segmentation::SegmentationInputs in;
  in.tap = std::move(rx);
  in.dropped = dropped;
  in.vad_factory = testing::silero_vad_factory();
  in.lifecycle = lifecycle;
  in.model_id = std::string(kModel);
  std::vector<std::string> failures;
  in.observer = [&](std::string t) { failures.push_back(std::move(t)); };
  auto consumer = segmentation::spawn_segmentation_consumer(std::move(in));
  ASSERT_TRUE(consumer) << consumer.error();
  testing::send_capture(tx, audio);
  tx.release();

  RunHeader header;
  header.trace_id = "e2e-1";
  header.build = "test";
  header.asr_strategy = trace::AsrStrategy::Segmented;
  header.trigger = trace::DictationTrigger::Hold;
  header.started = velto_base::clock::real_clock().monotonic();
  auto run = testing::run_after_capture_to_end(rt, s, header, SegmentationConsumer{std::move(*consumer), dropped},
                                               std::string(kModel), audio.size(), 16000);

  EXPECT_TRUE(failures.empty()) << failures.front();
  const auto& d = run.finished;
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
  EXPECT_EQ(std::get<std::string>(clipboard->content()), "what the user had copied");
  EXPECT_EQ(keyboard->steps().size(), 4u);

  ASSERT_TRUE(run.stored && std::holds_alternative<StoreStored>(*run.stored));
  auto stored = (*store)->get("e2e-1");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->cleaned_text, d.delivered_text);
  EXPECT_EQ((*stored)->raw_text, d.raw_text);
  EXPECT_EQ((*stored)->trace, t);
}

}  // namespace
}  // namespace velto_core::pipeline_runner
