#pragma once
// The two speaker models: a speech segmenter reading raw 10 s waveforms and answering powerset
// speaker-activity logits, and an encoder reading log-mel frames and answering one voice
// vector. Their registry rows, the loaders that check a model is the kind the code was written
// for, and the errors with their display texts.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto_core/speaker/fbank.hpp"
#include "velto_core/speaker/tuning.hpp"

namespace velto_core::speaker {

enum class SpeakerModelKind : std::uint8_t { Encoder, Segmenter };
std::string_view kind_text(SpeakerModelKind kind);

struct SpeakerModelRow {
  std::optional<fbank::FbankConfig> fbank;
  std::string name;
  std::string sha256;  // lowercase hex of the model file
  std::string licence;
  std::string source;  // where the published model lives
  std::uint64_t size_bytes = 0;
  std::span<const std::uint8_t> bytes;  // the copy carried in the program; empty when none
  std::uint64_t output_width = 0;
  std::uint32_t pipeline_revision = 1;
  SpeakerModelKind kind = SpeakerModelKind::Encoder;
};

// The rows this build carries: the encoder ("resnet34lm") and the segmenter
// ("pyannote_segmentation_3_0"), each over the program's own copy of its model.
SpeakerModelRow encoder_row();
SpeakerModelRow segmenter_row();
// The program's own copies of the two models (the build embeds them).
std::span<const std::uint8_t> embedded_speaker_encoder_model();
std::span<const std::uint8_t> embedded_speaker_segmenter_model();
// Whether the program carries the generated stand-ins rather than the published networks.
bool generated_speaker_models();
// The speaker settings that go with the models this build carries: the Parts' values for the
// published networks; for the generated ones, the values their development conversations set
// (a lower join threshold for their less alike vectors of one voice, a stricter merge after the
// stop) and no identification, since their benchmark's held-out strangers score as high as the
// saved person (docs/porting.md).
SpeakerTuning models_tuning();

// Name, the first 16 digest characters and the pipeline revision: "resnet34lm:0123456789abcdef:p1".
std::string embedding_space_id(const SpeakerModelRow& row);

struct ModelSource {
  const SpeakerModelRow* embedded = nullptr;  // the row whose bytes to load
  std::filesystem::path file;                 // otherwise this file
  std::string text() const;
};

struct SpeakerModelError {
  enum class Kind : std::uint8_t { Io, ChecksumMismatch, Model, TensorShape, Inference, ClipTooShort };
  Kind kind = Kind::Model;
  std::string detail;    // or the expected digest
  std::string found;     // the found digest
  std::string text() const;
  friend bool operator==(const SpeakerModelError&, const SpeakerModelError&) = default;
};

struct SegmentationError {
  enum class Kind : std::uint8_t { Io, ChecksumMismatch, Model, Inference, WindowTooLong, VoiceActivity };
  Kind kind = Kind::Model;
  std::string detail;
  std::string found;
  std::uint64_t max = 0;
  std::uint64_t got = 0;
  std::string text() const;
};

struct SpeakerLaneError {
  enum class Kind : std::uint8_t { EncoderUnavailable, SegmenterUnavailable, LaneUnavailable };
  Kind kind = Kind::LaneUnavailable;
  std::string detail;  // the inner error's text
  std::string text() const;
};

// One speech turn in a window: absolute sample positions on the track.
struct SpeechTurn {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool single = true;
  std::uint8_t speaker = 0;  // local speaker of a single turn; the powerset class of an overlap
  bool overlap = false;
  friend bool operator==(const SpeechTurn&, const SpeechTurn&) = default;
};

class SpeakerEncoder {
 public:
  virtual ~SpeakerEncoder() = default;
  // A unit-length voice vector of a 16 kHz clip.
  [[nodiscard]] virtual std::expected<std::vector<float>, SpeakerModelError> embed(std::span<const float> clip) = 0;
  virtual std::string space_id() const = 0;
  virtual std::uint64_t dimension() const = 0;
};

class SpeechSegmenter {
 public:
  virtual ~SpeechSegmenter() = default;
  [[nodiscard]] virtual std::expected<std::vector<SpeechTurn>, SegmentationError> segment(std::span<const float> window,
                                                                                         std::uint64_t first_sample) = 0;
  virtual std::size_t max_window_samples() const = 0;
};

inline constexpr std::size_t kSegmenterWindow = 160000;

enum class InputLayout : std::uint8_t { FramesFirst, MelFirst };

// Which axis order the encoder's declared input wants; dimensions of 0 or less are dynamic.
[[nodiscard]] std::expected<InputLayout, SpeakerModelError> embedding_input_layout(std::span<const std::int64_t> dims,
                                                                                  std::uint64_t mel_bins);
// "{source} input {name}: {inner text}" as a tensor-shape error.
SpeakerModelError input_tensor_error(const ModelSource& source, std::string_view input, const SpeakerModelError& inner);

[[nodiscard]] std::expected<std::unique_ptr<SpeakerEncoder>, SpeakerModelError> load_embedding_model(const SpeakerModelRow& row,
                                                                                                    const ModelSource& source,
                                                                                                    std::uint32_t intra_threads);
[[nodiscard]] std::expected<std::unique_ptr<SpeechSegmenter>, SpeakerModelError> load_segmentation_model(
    const SpeakerModelRow& row, const ModelSource& source, std::uint32_t intra_threads);

// Both models from the program's own copies, the encoder first; the segmenter is not tried
// when the encoder fails.
struct SpeakerModels {
  std::unique_ptr<SpeakerEncoder> encoder;
  std::unique_ptr<SpeechSegmenter> segmenter;
};
[[nodiscard]] std::expected<SpeakerModels, SpeakerLaneError> load_embedded_speaker_models();

// The turns that per-frame powerset logits describe (frames × classes values) for a window of
// `real` samples starting at `first`: the argmax class of each frame, lower class on ties.
std::vector<SpeechTurn> powerset_turns(std::span<const float> logits, std::size_t classes, std::uint64_t first,
                                       std::size_t real);

}  // namespace velto_core::speaker
