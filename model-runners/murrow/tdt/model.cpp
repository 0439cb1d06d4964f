/*
 * Loads a model folder and turns audio samples into normalised log-mel features. Loading reads the
 * vocabulary, picks the encoder and decoder files by name, opens an ONNX Runtime session for each
 * and builds the feature extractor from the model's configuration. Extraction down-mixes,
 * pre-emphasises and pads the samples, then applies a windowed FFT, the mel filterbank, a
 * logarithm and per-band normalisation. The extractor's window and filterbank are sized by the
 * configuration it was built from, so the two must be passed together.
 */
#include "murrow/tdt/model.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <sstream>

#include <fmt/format.h>

#include "velto_base/files/read_whole.hpp"
#include "velto_base/onnx/session_options.hpp"
#include "velto_base/text/utf8.hpp"

namespace murrow::tdt {
namespace fs = std::filesystem;

namespace {

// An unsigned decimal that fits 64 bits, with an optional leading '+'; the error is the
// parse failure's text.
[[nodiscard]] std::expected<std::uint64_t, std::string> parse_id(std::string_view text) {
  // A lone "+" is left empty and refused; a second sign fails as an invalid digit.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, since unsigned overflow would wrap silently: after
    // 1844674407370955161 a final 5 still fits, a 6 does not.
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(std::string("number too large to fit in target type"));
    value = value * 10 + digit;
  }
  return value;
}

// Does not follow a link, so a dangling one counts as present and fails later, when the file is
// opened. A lookup error counts as absent.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

[[nodiscard]] std::expected<Ort::Session, RunnerError> open_session(const fs::path& file) {
  auto options = velto_base::onnx::new_session_options();
  if (!options) return std::unexpected(RunnerError::runtime(options.error()));
  if (auto applied = apply_session_settings(*options, SessionSettings{}); !applied) return std::unexpected(applied.error());
  try {
    return Ort::Session(velto_base::onnx::ort_env(), file.c_str(), *options);
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }
}

}  // namespace

std::expected<void, RunnerError> apply_session_settings(Ort::SessionOptions& options, const SessionSettings& settings) {
  try {
    options.SetGraphOptimizationLevel(static_cast<GraphOptimizationLevel>(settings.optimization_level));
    options.SetIntraOpNumThreads(settings.intra_op_threads);
    options.SetInterOpNumThreads(settings.inter_op_threads);
  } catch (const Ort::Exception& e) {
    return std::unexpected(RunnerError::runtime(e.what()));
  }
  return {};
}

std::expected<Vocabulary, RunnerError> read_vocabulary(const fs::path& path) {
  // A vocabulary line is a piece and its id; no vocabulary of ours comes near this bound, and a
  // file past it is not read into memory.
  constexpr std::size_t kMaxVocabularyBytes = 16u << 20;
  auto text = velto_base::files::read_whole_file(path, kMaxVocabularyBytes);
  if (!text) {
    const char* step = text.error() == std::errc::file_too_large ? "read" : "open";
    return std::unexpected(RunnerError::config(fmt::format("Failed to {} vocab file: {}", step, text.error().message())));
  }
  std::istringstream in(*text);
  Vocabulary vocab;
  std::size_t blank = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!velto_base::text::is_valid_utf8(line)) {
      return std::unexpected(RunnerError::config("Failed to read vocab file: stream did not contain valid UTF-8"));
    }
    // The piece ends at the first space and the whole rest must be the id: "ab 7" stores ab at 7,
    // "a b 7" is an error, and a line with no space is skipped.
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string_view piece(line.data(), space);
    auto id = parse_id(std::string_view(line).substr(space + 1));
    if (!id) return std::unexpected(RunnerError::config(fmt::format("Invalid token ID in vocab: {}", id.error())));
    // Checked before the resize below, so that one line with a huge id cannot demand that much
    // memory.
    if (*id > kMaxTokenId) {
      return std::unexpected(RunnerError::config(
          fmt::format("Invalid token ID in vocab: {} is beyond the largest supported id {}", *id, kMaxTokenId)));
    }
    // Ids may come in any order: gaps hold empty pieces until filled, and a repeated id keeps its
    // last piece.
    if (vocab.pieces.size() <= *id) vocab.pieces.resize(*id + 1);
    vocab.pieces[*id] = std::string(piece);
    if (piece == "<blank>" || piece == "<blk>") blank = *id;
  }
  if (in.bad()) return std::unexpected(RunnerError::config("Failed to read vocab file: read error"));
  // A blank still at 0 gives way to the last id, so 1025 pieces give 1024; an empty vocabulary
  // keeps 0.
  if (blank == 0) blank = vocab.pieces.empty() ? 0 : vocab.pieces.size() - 1;
  vocab.blank_id = blank;
  return vocab;
}

std::expected<fs::path, RunnerError> find_encoder_file(const fs::path& folder) {
  // Earlier names win, so encoder-model.onnx is taken even when the int8 file lies beside it.
  for (const char* name : {"encoder-model.onnx", "encoder.onnx", "encoder-model.int8.onnx"}) {
    if (entry_exists(folder / name)) return folder / name;
  }
  std::error_code ec;
  // Directory order is unspecified, so with several matches the choice can vary. An error while
  // listing ends the loop and is reported as no model found.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!velto_base::text::is_valid_utf8(name)) continue;
    if (name.starts_with("encoder") && name.ends_with(".onnx")) return it->path();
  }
  return std::unexpected(RunnerError::config(fmt::format("No encoder model found in {}", folder.string())));
}

// Unlike the encoder, the decoder is looked up under fixed names alone, with no search of the
// folder.
std::expected<fs::path, RunnerError> find_decoder_joint_file(const fs::path& folder) {
  for (const char* name :
       {"decoder_joint-model.onnx", "decoder_joint-model.int8.onnx", "decoder_joint.onnx", "decoder-model.onnx"}) {
    if (entry_exists(folder / name)) return folder / name;
  }
  return std::unexpected(RunnerError::config(fmt::format("No decoder_joint model found in {}", folder.string())));
}

FeatureExtractor new_feature_extractor(const FeatureConfig& config) {
  FeatureExtractor fx;
  fx.filterbank = mel_filterbank(config.fft_size, config.mel_bands, config.sample_rate);
  fx.fft = std::make_shared<const RealFft>(config.fft_size);
  fx.window.resize(config.window_length);
  const float two_pi = 6.2831855f;
  // Symmetric Hann window: a length of 401 gives 0 at both ends and 1 at index 200. The fallback
  // keeps a length of 1 from dividing zero by zero.
  const float denom = static_cast<float>(config.window_length > 1 ? config.window_length - 1 : 1);
  for (std::size_t k = 0; k < config.window_length; ++k) {
    fx.window[k] = 0.5f - 0.5f * std::cos(two_pi * static_cast<float>(k) / denom);
  }
  return fx;
}

std::expected<TdtModel, RunnerError> load_tdt_model(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(RunnerError::config(fmt::format("TDT model path must be a directory: {}", folder.string())));
  }
  if (!entry_exists(folder / "vocab.txt")) {
    return std::unexpected(RunnerError::config(fmt::format("vocab.txt not found in {}", folder.string())));
  }
  TdtModel model;
  // The vocabulary is read and both model files are located before a session is opened, so a
  // folder lacking a part fails before the costly loading.
  auto vocab = read_vocabulary(folder / "vocab.txt");
  if (!vocab) return std::unexpected(vocab.error());
  auto encoder_file = find_encoder_file(folder);
  if (!encoder_file) return std::unexpected(encoder_file.error());
  auto decoder_file = find_decoder_joint_file(folder);
  if (!decoder_file) return std::unexpected(decoder_file.error());
  auto encoder = open_session(*encoder_file);
  if (!encoder) return std::unexpected(encoder.error());
  auto decoder = open_session(*decoder_file);
  if (!decoder) return std::unexpected(decoder.error());
  model.encoder = std::move(*encoder);
  model.decoder_joint = std::move(*decoder);
  model.vocabulary = std::move(*vocab);
  model.vocab_size = model.vocabulary.pieces.size();
  model.features = new_feature_extractor(model.config);
  return model;
}

std::expected<Features, RunnerError> extract_features(const FeatureConfig& config, const FeatureExtractor& fx,
                                                      std::span<const float> samples, std::uint32_t sample_rate,
                                                      std::uint16_t channels) {
  if (sample_rate != config.sample_rate) {
    return std::unexpected(RunnerError::audio(fmt::format(
        "Audio sample rate {} doesn't match expected {}. Please resample your audio first.", sample_rate,
        config.sample_rate)));
  }
  // Down-mix; a short last run is still divided by the full channel count.
  std::vector<float> mono;
  if (channels > 1) {
    mono.reserve(samples.size() / channels + 1);
    for (std::size_t i = 0; i < samples.size(); i += channels) {
      float sum = 0.0f;
      for (std::size_t c = 0; c < channels && i + c < samples.size(); ++c) sum += samples[i + c];
      mono.push_back(sum / static_cast<float>(channels));
    }
  } else {
    mono.assign(samples.begin(), samples.end());
  }
  const std::size_t n = mono.size();
  const std::size_t half = config.fft_size / 2;
  // Half an FFT of zeros on each side makes the frame count n / hop_length + 1 for an even FFT
  // size: 16000 samples at a hop of 160 give 101 frames, and no samples still give 1.
  std::vector<float> padded(n + 2 * half, 0.0f);
  if (n > 0) {
    padded[half] = mono[0];
    for (std::size_t i = 1; i < n; ++i) padded[half + i] = mono[i] - config.preemphasis * mono[i - 1];
  }
  const std::size_t P = padded.size();
  const std::size_t F = (P - config.fft_size) / config.hop_length + 1;
  const std::size_t bins = config.fft_size / 2 + 1;

  // Each bin's frames lie side by side, so the mel sum below can run along whole rows.
  std::vector<float> power(bins * F, 0.0f);  // bins x F
  std::vector<float> frame(config.fft_size);
  std::vector<std::complex<float>> spectrum(bins);
  for (std::size_t t = 0; t < F; ++t) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    const std::size_t start = t * config.hop_length;
    // The window starts at the frame's first element and the rest stays zero; window_length must
    // not exceed fft_size, or the writes would pass the end of frame.
    const std::size_t take = std::min(config.window_length, P - start);
    for (std::size_t k = 0; k < take; ++k) frame[k] = padded[start + k] * fx.window[k];
    if (auto ok = fx.fft->forward(frame, spectrum); !ok) {
      return std::unexpected(RunnerError::audio(fmt::format("FFT failed: {}", ok.error())));
    }
    for (std::size_t k = 0; k < bins; ++k) {
      const float re = spectrum[k].real(), im = spectrum[k].imag();
      power[k * F + t] = re * re + im * im;
    }
  }

  Features out{config.mel_bands, F, std::vector<float>(config.mel_bands * F, 0.0f)};
  for (std::size_t m = 0; m < config.mel_bands; ++m) {
    float* dst = out.data.data() + m * F;
    const float* weights = fx.filterbank.row(m);
    for (std::size_t k = 0; k < bins; ++k) {
      const float w = weights[k];
      if (w == 0.0f) continue;
      const float* src = power.data() + k * F;
      for (std::size_t t = 0; t < F; ++t) dst[t] += w * src[t];
    }
  }
  // Keeps the logarithm finite: a silent band gives about -16.6 instead of minus infinity.
  const float guard = 5.9604645e-8f;
  for (float& v : out.data) v = std::log(v + guard);
  // A single frame has no sample variance, as the divisor F - 1 would be 0, so its log values are
  // returned unnormalised.
  if (F > 1) {
    for (std::size_t m = 0; m < config.mel_bands; ++m) {
      float* row = out.data.data() + m * F;
      float sum = 0.0f;
      for (std::size_t t = 0; t < F; ++t) sum += row[t];
      const float mean = sum / static_cast<float>(F);
      float var = 0.0f;
      for (std::size_t t = 0; t < F; ++t) var += (row[t] - mean) * (row[t] - mean);
      var /= static_cast<float>(F - 1);
      // The small term keeps a constant band from dividing 0 by 0. Values 1, 2, 3 have mean 2 and
      // variance 1 and become about -1, 0, 1.
      const float denom = std::sqrt(var) + 1e-5f;
      for (std::size_t t = 0; t < F; ++t) row[t] = (row[t] - mean) / denom;
    }
  }
  return out;
}

}  // namespace murrow::tdt
