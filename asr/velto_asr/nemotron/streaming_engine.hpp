/*
 * Wraps one owned stream as an engine: feed takes live audio, finalize_stream gives the full text,
 * reset must come before the next utterance, and transcribe handles a clip in one call. The
 * accessors read the stream or the members directly. The class takes no lock of its own, so calls
 * on one engine must not overlap.
 */
#pragma once
// The streaming engine "nemotron-streaming": a stream on shared model parts behind the
// streaming engine interface.
#include <cstdint>
#include <optional>
#include <string>

#include "velto_asr/engine.hpp"
#include "velto_asr/nemotron/stream.hpp"

namespace velto_asr::nemotron {

inline constexpr std::string_view kStreamingEngineName = "nemotron-streaming";

class NemotronStreamingEngine final : public StreamingAsrEngine {
 public:
  NemotronStreamingEngine(const NemotronParts& parts, std::string model_id, std::optional<std::uint32_t> size_mib);

  std::string_view name() const override { return kStreamingEngineName; }
  std::string_view model_id() const override { return model_id_; }
  EnginePlacement placement() const override { return cpu_placement(); }
  std::optional<std::uint32_t> model_size_mib() const override { return size_mib_; }
  bool is_batch() const override { return false; }
  // Clears the stream first, so a live utterance in progress is lost.
  [[nodiscard]] std::expected<AsrTranscript, AsrError> transcribe(std::span<const float> samples) override;

  [[nodiscard]] std::expected<StreamPartial, AsrError> feed(std::span<const float> samples) override;
  [[nodiscard]] std::expected<AsrTranscript, AsrError> finalize_stream() override;
  void reset() override;
  std::chrono::nanoseconds wait_total() const override { return stream_.wait_total; }
  std::uint64_t paired_grain_count() const override { return stream_.paired_grains; }

  std::uint32_t epoch() const { return epoch_; }
  std::uint64_t samples_fed() const { return samples_fed_; }
  const NemotronStream& stream() const { return stream_; }

 private:
  // Drops suppressed and out-of-vocabulary ids before decoding, so both paths to a transcript
  // filter alike.
  AsrTranscript transcript(std::span<const std::uint64_t> ids) const;

  NemotronStream stream_;
  std::string model_id_;
  std::optional<std::uint32_t> size_mib_;
  std::uint64_t samples_fed_ = 0;
  // Goes up at each reset and is copied into each partial, so a caller can tell partials of
  // different utterances apart.
  std::uint32_t epoch_ = 0;
};

// "nemotron-streaming (velto stream 1, engine 1 / murrow 0.3.6 vocab / onnxruntime <version>)".
std::string streaming_backend_label();

}  // namespace velto_asr::nemotron
