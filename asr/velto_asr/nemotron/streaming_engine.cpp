/*
 * Runs speech recognition on one stream, either live in pieces or over a whole clip. Live audio
 * goes through feed, which hands it to the grain chunker and returns the new text; finalize_stream
 * then pushes the tail through with silence and decodes the ids gathered on the stream. transcribe
 * uses the same stream and model state, so it clears them first. reset opens the next utterance
 * under a new epoch.
 */
#include "velto_asr/nemotron/streaming_engine.hpp"

#include <limits>

#include "velto_base/onnx/session_options.hpp"

namespace velto_asr::nemotron {
namespace {

AsrError inference_failed(const RunnerError& e) { return AsrError::inference_failed(e.display()); }

}  // namespace

std::string streaming_backend_label() {
  return "nemotron-streaming (velto stream 1, engine 1 / murrow 0.3.6 vocab / " + velto_base::onnx::runtime_label() +
         ")";
}

NemotronStreamingEngine::NemotronStreamingEngine(const NemotronParts& parts, std::string model_id,
                                                 std::optional<std::uint32_t> size_mib)
    : stream_(new_stream(parts)), model_id_(std::move(model_id)), size_mib_(size_mib) {}

AsrTranscript NemotronStreamingEngine::transcript(std::span<const std::uint64_t> ids) const {
  const auto kept = text_ids(stream_, ids);
  return AsrTranscript{murrow::decode_token_ids(*stream_.vocabulary, kept), {}, streaming_backend_label(), model_id_,
                       ExecutionProvider::Kind::Cpu};
}

std::expected<StreamPartial, AsrError> NemotronStreamingEngine::feed(std::span<const float> samples) {
  auto piece = feed_grain(stream_, samples);
  if (!piece) return std::unexpected(inference_failed(piece.error()));
  const std::uint64_t n = samples.size();
  // Saturates instead of wrapping: the subtraction tests for overflow before the sum is formed. A
  // failed feed has already returned, so the count moves only on success.
  samples_fed_ = samples_fed_ > std::numeric_limits<std::uint64_t>::max() - n ? std::numeric_limits<std::uint64_t>::max()
                                                                               : samples_fed_ + n;
  return StreamPartial{std::move(*piece), samples_fed_, epoch_};
}

std::expected<AsrTranscript, AsrError> NemotronStreamingEngine::finalize_stream() {
  static const std::vector<float> silence(kGrainSamples, 0.0f);
  // The zeros fill up a tail too short for a grain of its own; 8960 of them exceed the 8944
  // samples at which a first grain is ready.
  if (auto piece = feed_grain(stream_, silence); !piece) return std::unexpected(inference_failed(piece.error()));
  return transcript(stream_.token_ids);
}

void NemotronStreamingEngine::reset() {
  clear_stream(stream_);
  epoch_ += 1;  // unsigned: wraps at 32 bits
  samples_fed_ = 0;
}

std::expected<AsrTranscript, AsrError> NemotronStreamingEngine::transcribe(std::span<const float> samples) {
  clear_stream(stream_);
  const Features features = compute_log_mel(*stream_.filterbank, samples);
  std::vector<std::uint64_t> ids;
  for (std::size_t c = 0; kGrainFrames * c < features.frames; ++c) {
    const std::size_t first = kGrainFrames * c;
    // The last chunk may be short: 57 frames make chunks of 56 and 1, and the rest of the second
    // tensor stays zero.
    const std::size_t v = std::min(kGrainFrames, features.frames - first);
    ArrayF tensor =
        ArrayF::zeros({1, static_cast<std::int64_t>(kMelBands), static_cast<std::int64_t>(kGrainTensorFrames)});
    for (std::size_t b = 0; b < kMelBands; ++b) {
      float* row = tensor.data.data() + b * kGrainTensorFrames;
      const float* src = features.data.data() + b * features.frames;
      // The first chunk has no frames before it, so its look-back columns stay zero; chunk 1 takes
      // frames 47 to 55.
      if (c > 0) std::copy(src + first - kLookbackFrames, src + first, row);
      std::copy(src + first, src + first + v, row + kLookbackFrames);
    }
    auto got = run_grain(stream_, std::move(tensor), v + kLookbackFrames);
    if (!got) return std::unexpected(inference_failed(got.error()));
    ids.insert(ids.end(), got->begin(), got->end());
  }
  return transcript(ids);
}

}  // namespace velto_asr::nemotron
