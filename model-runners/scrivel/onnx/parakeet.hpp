#pragma once
// A Parakeet transducer exported to ONNX (preprocessor, encoder, decoder-joint, vocab.txt),
// and the greedy transcription pass over a batch of waveforms.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "scrivel/error.hpp"
#include "scrivel/onnx/session.hpp"

namespace scrivel::onnx {

struct ParakeetOnnxModel {
  Ort::Session encoder{nullptr};
  Ort::Session decoder_joint{nullptr};
  Ort::Session preprocessor{nullptr};
  std::vector<std::string> vocab;
  std::uint64_t vocab_size = 0;
  std::int32_t blank_id = 0;
};

[[nodiscard]] std::expected<ParakeetOnnxModel, ScrivelError> load_onnx_model(const std::filesystem::path& folder,
                                                               Quantization quantization);

struct DecodedItem {
  std::string text;
  std::vector<float> timestamps;  // seconds, one per emitted token
  std::vector<std::string> tokens;
};

inline constexpr std::size_t kMaxSymbolsPerFrame = 10;
inline constexpr float kSecondsPerFrame = 0.08f;

// A recurrent state of the prediction network: [L, 1, H].
struct StepState {
  std::vector<float> data;
  std::array<std::int64_t, 3> shape{};
};
struct StepOutput {
  std::vector<float> logits;  // after the batch axis
  StepState state1;
  StepState state2;
};
using StepFn = std::function<std::expected<StepOutput, ScrivelError>(std::span<const float> frame, std::int32_t target,
                                                                       const StepState& state1, const StepState& state2)>;

struct EmittedTokens {
  std::vector<std::int32_t> ids;
  std::vector<std::uint64_t> frames;
};

// Greedy decoding of one entry: `rows` holds T frames of D values each. No durations: a blank
// moves on by one frame, at most ten symbols are emitted on a frame.
[[nodiscard]] std::expected<EmittedTokens, ScrivelError> greedy_decode_entry(std::span<const float> rows, std::size_t dims,
                                                               std::size_t frames, std::uint64_t vocab_size,
                                                               std::int32_t blank_id, StepState zero1, StepState zero2,
                                                               const StepFn& step);

// The pieces of the emitted ids, their cleaned-up concatenation and their times.
DecodedItem assemble_item(const std::vector<std::string>& vocab, const EmittedTokens& emitted);

// "\A\s|\s\B|(\s)\b" over the text: a leading space and spaces before non-word characters go,
// other runs of space become one.
std::string apply_spacing_pattern(const std::string& text);

// waveforms [B, N] row-major, lens [B].
[[nodiscard]] std::expected<std::vector<DecodedItem>, ScrivelError> run_transcription_pass(ParakeetOnnxModel& model,
                                                                             std::span<const float> waveforms,
                                                                             std::size_t batch,
                                                                             std::span<const std::int64_t> lens);

}  // namespace scrivel::onnx
