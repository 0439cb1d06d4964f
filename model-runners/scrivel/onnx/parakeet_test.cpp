#include "scrivel/onnx/parakeet.hpp"

#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace scrivel::onnx {
namespace {
namespace fs = std::filesystem;

const fs::path kModels = fs::path(VELTO_TEST_MODELS_DIR);

struct Folder {
  velto_base::testing::TempDir dir;
  fs::path path = dir.path();
  explicit Folder(const std::string&) {}
};

std::vector<float> noise_clip(std::size_t lead, std::size_t loud, std::size_t tail, unsigned seed = 7) {
  std::vector<float> clip(lead + loud + tail, 0.0f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-0.4f, 0.4f);
  for (std::size_t i = lead; i < lead + loud; ++i) clip[i] = dist(rng);
  return clip;
}

TEST(ScrivelSession, VariantFilesAndFallback) {
  Folder f("variants");
  std::ofstream(f.path / "encoder-model.int8.onnx") << "";
  velto_base::logging::CaptureSink sink;
  EXPECT_EQ(model_file_path(f.path, "encoder-model", Quantization::Int8), f.path / "encoder-model.int8.onnx");
  EXPECT_TRUE(sink.contains("Loading int8 model: " + (f.path / "encoder-model.int8.onnx").string()));
  EXPECT_EQ(model_file_path(f.path, "decoder_joint-model", Quantization::Int4), f.path / "decoder_joint-model.onnx");
  auto warnings = sink.find("int4 model not found at " + (f.path / "decoder_joint-model.int4.onnx").string() +
                            ", falling back to decoder_joint-model.onnx");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "scrivel::onnx::session");
  EXPECT_EQ(model_file_path(f.path, "x", Quantization::FullPrecision), f.path / "x.onnx");
}

TEST(ScrivelLoad, LoadsTheTinyModelOnTheCpuWhateverTheAccelerator) {
  velto_base::logging::CaptureSink sink;
  set_runner_accelerator(RunnerAccelerator::Cuda);
  auto model = load_onnx_model(kModels / "tdt", Quantization::Int8);
  set_runner_accelerator(RunnerAccelerator::Auto);
  ASSERT_TRUE(model) << model.error().display();
  EXPECT_EQ(model->vocab_size, 16u);
  EXPECT_EQ(model->blank_id, 15);
  EXPECT_EQ(model->vocab[1], " hello");
  EXPECT_TRUE(sink.contains("Loaded vocabulary with 16 tokens, blank_idx=15"));
  std::size_t accelerator_warnings = 0;
  for (const auto& e : sink.events()) {
    if (e.message.starts_with("Accelerator set to CUDA") && e.message.ends_with("; falling back to CPU")) ++accelerator_warnings;
  }
  EXPECT_EQ(accelerator_warnings, 3u);
  EXPECT_TRUE(sink.contains("Model input: name=waveforms, type=tensor<float32>[-1,-1]"));
}

TEST(ScrivelLoad, RefusesMissingGraphsAndBlanklessVocabularies) {
  Folder f("broken");
  auto missing = load_onnx_model(f.path, Quantization::Int8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(),
            "inference error: File at `" + (f.path / "encoder-model.onnx").string() + "` does not exist");

  for (const char* name : {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx", "nemo128.onnx"}) {
    fs::copy_file(kModels / "tdt" / name, f.path / name);
  }
  std::ofstream(f.path / "vocab.txt") << "a 0\nb 1\n";
  auto no_blank = load_onnx_model(f.path, Quantization::Int8);
  ASSERT_FALSE(no_blank);
  EXPECT_EQ(no_blank.error().display(), "Missing <blk> token in vocabulary");
  std::ofstream(f.path / "vocab.txt", std::ios::trunc) << "a 0\n<blk> 1\n";
  EXPECT_TRUE(load_onnx_model(f.path, Quantization::Int8));
}

// A decoder step driven by a script; it records what it was given.
struct ScriptedStep {
  struct Call {
    std::int32_t target;
    float state;
    std::size_t frame;
  };
  std::function<std::vector<float>(std::size_t call)> logits;
  std::vector<Call> calls;

  StepFn fn() {
    return [this](std::span<const float> frame, std::int32_t target, const StepState& s1,
                  const StepState&) -> std::expected<StepOutput, ScrivelError> {
      const std::size_t n = calls.size();
      calls.push_back({target, s1.data[0], static_cast<std::size_t>(frame[0])});
      StepOutput out;
      out.logits = logits(n);
      out.state1 = {std::vector<float>(2, static_cast<float>(n + 1)), {2, 1, 1}};
      out.state2 = out.state1;
      return out;
    };
  }
};

std::vector<float> frames_carrying_index(std::size_t T) {
  std::vector<float> rows(T);
  for (std::size_t t = 0; t < T; ++t) rows[t] = static_cast<float>(t);
  return rows;
}

StepState zero() { return {std::vector<float>(2, 0.0f), {2, 1, 1}}; }

std::vector<float> hot(std::size_t n, std::size_t at) {
  std::vector<float> v(n, 0.0f);
  v[at] = 1.0f;
  return v;
}

TEST(ScrivelDecode, BlanksStatesAndSymbolLimit) {
  // Call 0: token 2; call 1: blank; call 2 onwards: token 3 (ten times on frame 1), then blanks.
  ScriptedStep step{[](std::size_t call) {
    if (call == 0) return hot(5, 2);
    if (call == 1) return hot(5, 4);
    if (call >= 2 && call < 12) return hot(5, 3);
    return hot(5, 4);
  }};
  auto rows = frames_carrying_index(4);
  auto out = greedy_decode_entry(rows, 1, 4, 5, 4, zero(), zero(), step.fn());
  ASSERT_TRUE(out);
  ASSERT_EQ(out->ids.size(), 11u);
  EXPECT_EQ(out->ids[0], 2);
  EXPECT_EQ(out->frames[0], 0u);
  for (std::size_t i = 1; i < 11; ++i) EXPECT_EQ(out->frames[i], 1u);
  EXPECT_EQ(step.calls[0].target, 4);         // the blank id first, with zero states
  EXPECT_EQ(step.calls[0].state, 0.0f);
  EXPECT_EQ(step.calls[1].target, 2);
  EXPECT_EQ(step.calls[1].state, 1.0f);       // states of the emitting run
  EXPECT_EQ(step.calls[2].target, 2);         // after a blank: same target and states...
  EXPECT_EQ(step.calls[2].state, 1.0f);
  EXPECT_EQ(step.calls[2].frame, 1u);         // ...one frame later
  EXPECT_EQ(step.calls[12].frame, 2u);        // the eleventh run on frame 1 moves on
}

TEST(ScrivelDecode, WhichLogitsDecide) {
  const struct {
    std::vector<float> logits;
    std::vector<std::int32_t> ids;
  } cases[] = {
      {{0, 0, 0, 5, 0, 0, 0, 5}, {7}},             // ties go to the later index
      {{0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 9}, {1}},   // values past the vocabulary never count
      {{0, 2, 1}, {1}},                            // fewer than the vocabulary: all count
      {{}, {}},                                    // none: a blank
      {{3}, {0}},                                  // one value: index 0
  };
  for (const auto& c : cases) {
    ScriptedStep step{[&](std::size_t call) { return call == 0 ? c.logits : hot(9, 8); }};
    auto rows = frames_carrying_index(1);
    auto out = greedy_decode_entry(rows, 1, 1, 9, 8, zero(), zero(), step.fn());
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ids, c.ids);
  }
}

TEST(ScrivelAssemble, SpacingAndTimes) {
  const std::vector<std::string> vocab = {" hello", " ,", " world", "  two", "\tthree", " end ", "x"};
  const struct {
    std::vector<std::int32_t> ids;
    const char* text;
  } cases[] = {
      {{0, 1, 2}, "hello, world"},
      {{0, 3}, "hello two"},
      {{0, 4}, "hello three"},
      {{5}, "end"},
      {{6, 0, 99}, "x hello"},  // an id outside the vocabulary adds nothing
  };
  for (const auto& c : cases) {
    EmittedTokens e{c.ids, std::vector<std::uint64_t>(c.ids.size(), 0)};
    EXPECT_EQ(assemble_item(vocab, e).text, c.text);
  }
  auto item = assemble_item(vocab, {{0, 1, 2}, {0, 12, 25}});
  EXPECT_EQ(item.tokens, (std::vector<std::string>{" hello", " ,", " world"}));
  EXPECT_EQ(item.timestamps, (std::vector<float>{0.0f, 12 * 0.08f, 25 * 0.08f}));
  EXPECT_FLOAT_EQ(item.timestamps[1], 0.96f);
  EXPECT_FLOAT_EQ(item.timestamps[2], 2.0f);
}

TEST(ScrivelPass, TranscribesABatchWithTheTinyModel) {
  auto model = load_onnx_model(kModels / "tdt", Quantization::Int8);
  ASSERT_TRUE(model);
  const auto speech = noise_clip(8000, 16000, 8000);
  std::vector<float> batch = speech;
  batch.insert(batch.end(), speech.size(), 0.0f);  // second entry: silence
  const std::vector<std::int64_t> lens = {static_cast<std::int64_t>(speech.size()), static_cast<std::int64_t>(speech.size())};
  auto items = run_transcription_pass(*model, batch, 2, lens);
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].text, "hello, world<en> from velto.");
  EXPECT_EQ((*items)[0].tokens.size(), 7u);
  EXPECT_EQ((*items)[0].timestamps.size(), 7u);
  EXPECT_EQ((*items)[1].text, "");
  EXPECT_TRUE((*items)[1].tokens.empty());
}

TEST(ScrivelPass, EncodedLengthBeyondTheFramesIsHeldToThem) {
  auto model = load_onnx_model(kModels / "tdt-overlong", Quantization::Int8);
  ASSERT_TRUE(model);
  const auto speech = noise_clip(1600, 16000, 1600);
  const std::int64_t len = static_cast<std::int64_t>(speech.size());
  auto items = run_transcription_pass(*model, speech, 1, std::span<const std::int64_t>(&len, 1));
  ASSERT_TRUE(items) << items.error().display();
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].text, "hello, world<en> from velto.");
  for (float t : (*items)[0].timestamps) EXPECT_LT(t, 20 * 0.08f * 10);
}

}  // namespace
}  // namespace scrivel::onnx

namespace scrivel::onnx {
namespace {

TEST(ScrivelPass, GraphsWithoutTheNamedTensorsFailByName) {
  const struct {
    const char* folder;
    const char* display;
  } cases[] = {
      {"tdt-bad-preprocessor", "inference error: Missing output: features"},
      {"tdt-bad-encoder", "inference error: Missing output: outputs"},
      {"tdt-no-states", "inference error: Missing input: input_states_1"},
  };
  for (const auto& c : cases) {
    auto model = load_onnx_model(kModels / c.folder, Quantization::Int8);
    ASSERT_TRUE(model) << c.folder << ": " << model.error().display();
    // Silence: the decoder's state inputs are looked up even when nothing is to be decoded.
    const std::vector<float> silence(4000, 0.0f);
    const std::int64_t len = static_cast<std::int64_t>(silence.size());
    auto items = run_transcription_pass(*model, silence, 1, std::span<const std::int64_t>(&len, 1));
    ASSERT_FALSE(items) << c.folder;
    EXPECT_EQ(items.error().display(), c.display);
  }
}

}  // namespace
}  // namespace scrivel::onnx
