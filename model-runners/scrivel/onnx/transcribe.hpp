#pragma once
// The runner's transcription entry: a quarter second of silence in front, one pass, and the
// pass's token times grouped into tokens, words or sentences.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "scrivel/error.hpp"
#include "scrivel/onnx/parakeet.hpp"

namespace scrivel::onnx {

enum class TimestampGranularity : std::uint8_t { Token = 0, Word = 1, Segment = 2 };

struct TranscribeOptions {
  std::optional<TimestampGranularity> granularity;
};

struct TimedSegment {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;

  bool operator==(const TimedSegment&) const = default;
};

struct RunnerTranscript {
  std::string text;
  std::vector<TimedSegment> segments;
};

struct TimedToken {
  std::string text;
  float start = 0.0f;
  float end = 0.0f;
  bool blank = false;
};

struct TimedWord {
  std::string text;
  std::vector<TimedToken> tokens;
  float start = 0.0f;
  float end = 0.0f;
};

inline constexpr std::uint32_t kLeadingSilenceMs = 250;

std::vector<float> pad_leading_silence(std::span<const float> samples, std::uint32_t milliseconds);
std::vector<TimedToken> timed_tokens(const DecodedItem& item);
std::vector<TimedWord> group_words(const std::vector<TimedToken>& tokens);
TimedWord build_word(const std::vector<TimedToken>& run);
// The segments of an item at a granularity (times as the pass gave them).
std::vector<TimedSegment> segments_of(const DecodedItem& item, TimestampGranularity granularity);

[[nodiscard]] std::expected<RunnerTranscript, ScrivelError> transcribe_unpadded(ParakeetOnnxModel& model, std::span<const float> samples,
                                                                  TimestampGranularity granularity);
[[nodiscard]] std::expected<RunnerTranscript, ScrivelError> transcribe_samples(ParakeetOnnxModel& model, std::span<const float> samples,
                                                                 const TranscribeOptions& options);

}  // namespace scrivel::onnx
