#pragma once
// Whole-utterance transcription with a loaded TDT model: features, one encoder run, greedy
// token-and-duration decoding, then timed pieces in the asked-for grouping.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "murrow/error.hpp"
#include "murrow/tdt/model.hpp"

namespace murrow::tdt {

struct TimedToken {
  std::string text;
  float start = 0.0f;  // seconds from the start of the utterance
  float end = 0.0f;

  bool operator==(const TimedToken&) const = default;
};

struct TdtTranscription {
  std::string text;
  std::vector<TimedToken> pieces;
};

enum class TimestampMode : std::uint8_t { Tokens = 0, Words = 1, Sentences = 2 };

// One recurrent state of the prediction network, [layers, 1, hidden] in practice.
struct DecoderState {
  std::vector<float> data;
  std::array<std::int64_t, 3> shape{2, 1, 640};
};

// One decoder-joint run: the flat logits, and the next states, read only when a token is kept.
struct JointOutput {
  std::vector<float> logits;
  std::function<std::expected<DecoderState, RunnerError>(int which)> read_state;
};
using JointFn = std::function<std::expected<JointOutput, RunnerError>(
    std::span<const float> frame, std::int32_t target, const DecoderState& state1, const DecoderState& state2)>;

struct EmittedTokens {
  std::vector<std::size_t> ids;
  std::vector<std::size_t> frames;  // encoder frame at emission
};

inline constexpr std::size_t kMaxSymbolsPerFrame = 10;

// Greedy TDT decoding over every frame of `encoder_out` (D rows of T frames, row-major). The
// blank is always vocab_size - 1.
[[nodiscard]] std::expected<EmittedTokens, RunnerError> greedy_tdt_decode(std::span<const float> encoder_out, std::size_t dims,
                                                            std::size_t frames, std::size_t vocab_size,
                                                            const JointFn& joint);

// Texts and times of the emitted tokens, grouped by `mode` (absent: tokens).
TdtTranscription tokens_to_transcription(const Vocabulary& vocabulary, const EmittedTokens& emitted,
                                         const FeatureConfig& config, std::optional<TimestampMode> mode);

std::vector<TimedToken> apply_timestamp_mode(const std::vector<TimedToken>& tokens, TimestampMode mode);
std::vector<TimedToken> group_into_words(const std::vector<TimedToken>& tokens);
std::string join_words(const std::vector<TimedToken>& words);

[[nodiscard]] std::expected<TdtTranscription, RunnerError> transcribe_tdt(TdtModel& model, std::vector<float> samples,
                                                            std::uint32_t sample_rate, std::uint16_t channels,
                                                            std::optional<TimestampMode> mode);

}  // namespace murrow::tdt
