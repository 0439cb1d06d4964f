#pragma once
// A loaded multilingual token-and-duration transducer (TDT): its two inference sessions, its
// vocabulary and the log-mel feature extractor its encoder expects.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <onnxruntime_cxx_api.h>

#include "murrow/error.hpp"
#include "murrow/fft.hpp"
#include "murrow/mel.hpp"

namespace murrow::tdt {

struct FeatureConfig {
  std::size_t mel_bands = 128;
  std::size_t hop_length = 160;
  std::size_t fft_size = 512;
  std::uint32_t sample_rate = 16000;
  std::size_t window_length = 400;
  float preemphasis = 0.97f;
};

struct FeatureExtractor {
  MelFilterbank filterbank;
  std::shared_ptr<const RealFft> fft;
  std::vector<float> window;  // symmetric Hann of window_length
};

struct Vocabulary {
  std::vector<std::string> pieces;  // by id; ids no line names hold ""
  std::size_t blank_id = 0;
};

// `mel_bands` rows by `frames` columns, row-major.
struct Features {
  std::size_t rows = 0;
  std::size_t frames = 0;
  std::vector<float> data;

  float at(std::size_t row, std::size_t frame) const { return data[row * frames + frame]; }
};

struct SessionSettings {
  int optimization_level = 3;  // ORT_ENABLE_LAYOUT
  int intra_op_threads = 4;
  int inter_op_threads = 1;
};

struct TdtModel {
  Ort::Session encoder{nullptr};
  Ort::Session decoder_joint{nullptr};
  std::size_t vocab_size = 0;  // the decoder's blank is vocab_size - 1
  Vocabulary vocabulary;
  FeatureConfig config;
  FeatureExtractor features;
};

// Ids beyond this are refused: a vocabulary naming one would make the id-indexed table huge.
inline constexpr std::uint64_t kMaxTokenId = (1u << 20) - 1;

[[nodiscard]] std::expected<TdtModel, RunnerError> load_tdt_model(const std::filesystem::path& folder);
[[nodiscard]] std::expected<Vocabulary, RunnerError> read_vocabulary(const std::filesystem::path& path);
[[nodiscard]] std::expected<std::filesystem::path, RunnerError> find_encoder_file(const std::filesystem::path& folder);
[[nodiscard]] std::expected<std::filesystem::path, RunnerError> find_decoder_joint_file(const std::filesystem::path& folder);
[[nodiscard]] std::expected<void, RunnerError> apply_session_settings(Ort::SessionOptions& options, const SessionSettings& settings);
FeatureExtractor new_feature_extractor(const FeatureConfig& config);

// Normalised log-mel features of interleaved samples at `sample_rate` Hz.
[[nodiscard]] std::expected<Features, RunnerError> extract_features(const FeatureConfig& config, const FeatureExtractor& extractor,
                                                      std::span<const float> samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels);
[[nodiscard]] inline std::expected<Features, RunnerError> extract_features(const TdtModel& model, std::span<const float> samples,
                                                             std::uint32_t sample_rate, std::uint16_t channels) {
  return extract_features(model.config, model.features, samples, sample_rate, channels);
}

}  // namespace murrow::tdt
