#pragma once
// Digit-aware cut suppression: a segment whose text holds a number is held back; when the next
// one holds a number too, the two are decoded together once more, and the merged text is kept
// only when no digit was lost and something was gained.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/segmentation/boundary.hpp"
#include "velto_core/segmentation/decode.hpp"

namespace velto_core::segmentation {

enum class MergeDecision : std::uint8_t {
  Accepted,
  AcceptedOnRetry,
  RejectedValueDropped,
  RejectedNoImprovement,
  RejectedRunaway,
  RejectedEmptyDecode,
};

struct MergeAttempt {
  std::string held_text;
  std::string current_text;
  std::string merged_text;
  std::uint64_t merge_input_ms = 0;
  bool retried = false;
  MergeDecision decision = MergeDecision::RejectedNoImprovement;
};

struct HeldSegment {
  SpeechSegment segment;
  std::string text;
};

struct HeldWindow {
  std::optional<HeldSegment> held;
  std::uint32_t max_hold_ms = 10000;
  std::uint32_t sample_rate = kRate;
};

struct DigitStep {
  std::vector<std::string> released;
  std::optional<MergeAttempt> attempt;
  std::uint64_t merge_ms = 0;
};

[[nodiscard]] std::expected<DigitStep, std::string> suppress_digit_cut(HeldWindow& window, SpeechSegment segment,
                                                                       SegmentDecode decode, const DecodeContext& ctx,
                                                                       VadEngine& vad, std::uint32_t pad_ms,
                                                                       std::optional<EngineIdentity>& identity);
void hold_segment(HeldWindow& window, SpeechSegment segment, const SegmentDecode& decode,
                  std::vector<std::string>& texts);
std::vector<std::string> flush_held_window(HeldWindow& window);
MergeDecision merge_gate(std::string_view held, std::string_view current, std::string_view merged, bool retry);
std::optional<std::string> detect_runaway_signature(std::string_view text);
std::vector<std::uint8_t> digit_sequence(std::string_view text);
bool has_numeric_token(std::string_view text);
std::string token_key(std::string_view token);
bool is_number_word(std::string_view key);

}  // namespace velto_core::segmentation
