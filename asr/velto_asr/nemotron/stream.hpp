#pragma once
// A stream of one utterance on a loaded streaming model: its audio not yet decoded, the
// token ids decoded so far and the model state it carries from grain to grain. The grain
// chunker cuts grains of 56 frames (with nine frames of look-back) out of the features,
// sends them to the engine thread and turns the returned ids into text.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "murrow/mel.hpp"
#include "murrow/tokenizer.hpp"
#include "velto_asr/nemotron/engine_thread.hpp"
#include "velto_asr/nemotron/front_end.hpp"
#include "velto_asr/nemotron/runner.hpp"

namespace velto_asr::nemotron {

inline constexpr std::size_t kGrainFrames = 56;
inline constexpr std::size_t kLookbackFrames = 9;
inline constexpr std::size_t kGrainTensorFrames = kGrainFrames + kLookbackFrames;  // 65
inline constexpr std::size_t kGrainSamples = kGrainFrames * kHop;                  // 8960
inline constexpr std::size_t kGrainReadySamples = 8944;
inline constexpr std::size_t kTrimThreshold = 21760;
inline constexpr std::size_t kTrimKeepBefore = 1760;
inline constexpr std::size_t kTrimKeepMin = 10880;

// What one load of the model shares with every stream on it; immutable after the load.
struct NemotronParts {
  std::shared_ptr<NemotronEngineHandle> engine;
  std::shared_ptr<const murrow::Vocabulary> vocabulary;
  std::shared_ptr<const murrow::MelFilterbank> filterbank;
  std::shared_ptr<const std::vector<std::uint64_t>> suppressed;
  NemotronDims dims;
};

struct NemotronStream {
  std::vector<float> samples;
  std::vector<std::uint64_t> token_ids;
  std::chrono::nanoseconds wait_total{0};
  std::shared_ptr<NemotronEngineHandle> engine;
  std::shared_ptr<const murrow::Vocabulary> vocabulary;
  std::shared_ptr<const std::vector<std::uint64_t>> suppressed;
  std::shared_ptr<const murrow::MelFilterbank> filterbank;
  std::uint64_t stream_id = 0;
  NemotronDims dims;
  std::optional<NemotronState> state;
  std::uint64_t grain_start = 0;
  std::uint64_t grains_decoded = 0;
  std::uint64_t paired_grains = 0;
  std::unique_ptr<LogMelScratch> scratch;

  NemotronStream() = default;
  NemotronStream(NemotronStream&&) noexcept = default;
  NemotronStream& operator=(NemotronStream&&) noexcept = default;
  // Tells the engine thread the stream is gone.
  ~NemotronStream();
};

NemotronStream new_stream(const NemotronParts& parts);

// Back to a fresh utterance: fresh state, no samples, no ids, no grains.
void clear_stream(NemotronStream& stream);

// Appends the samples and decodes at most one grain; the text piece of that grain (empty
// when none was decoded). On failure the samples stay and the position does not move.
[[nodiscard]] std::expected<std::string, RunnerError> feed_grain(NemotronStream& stream, std::span<const float> samples);

// Sends one grain tensor [1, 128, 65] to the engine thread and waits for its token ids.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, RunnerError> run_grain(NemotronStream& stream, ArrayF tensor,
                                                                 std::uint64_t frame_count);

// The text of ids below the vocabulary size that are not suppressed, piece by piece.
std::string ids_to_piece_text(const NemotronStream& stream, std::span<const std::uint64_t> ids);

// Ids that reach text (below the vocabulary size, not suppressed), in order.
std::vector<std::uint64_t> text_ids(const NemotronStream& stream, std::span<const std::uint64_t> ids);

}  // namespace velto_asr::nemotron
