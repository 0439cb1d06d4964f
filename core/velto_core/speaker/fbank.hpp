#pragma once
// Log mel filter-bank frames computed as Kaldi computes its fbank features (snipped edges, DC
// removal, pre-emphasis, power spectrum, natural log): what the speaker encoder reads.
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace murrow {
class RealFft;
}

namespace velto_core::speaker::fbank {

inline constexpr std::size_t kWindow = 400;  // 25 ms
inline constexpr std::size_t kHop = 160;     // 10 ms
inline constexpr std::size_t kPaddedWindow = 512;
inline constexpr std::size_t kSpectrumBins = kPaddedWindow / 2 + 1;
inline constexpr float kLogFloor = 1.1920929e-7F;

struct FbankConfig {
  std::uint64_t mel_bins = 80;
  float waveform_scale = 1.0F;
  bool hamming_window = true;
  bool mean_normalise = true;
};

struct FbankPlan {
  FbankPlan();
  ~FbankPlan();
  FbankPlan(FbankPlan&&) noexcept;
  FbankPlan& operator=(FbankPlan&&) noexcept;

  std::vector<float> window;   // kWindow values
  std::vector<float> filters;  // mel_bins rows of kSpectrumBins weights
  // Each filter's bins of nonzero weight, [first, end): a triangle covers a few dozen of the 257,
  // and summing only those gives the same energy in a tenth of the time.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  FbankConfig config;
  std::unique_ptr<murrow::RealFft> fft;
};

FbankPlan fbank_plan(const FbankConfig& config);

// The frames of a 16 kHz clip in time order, each of mel_bins values; none for a clip shorter
// than one window.
std::vector<std::vector<float>> fbank_features(const FbankPlan& plan, std::span<const float> samples);

}  // namespace velto_core::speaker::fbank
