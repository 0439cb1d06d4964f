/*
 * Turns a clip of samples into log mel frames in two stages. The first works out all that depends
 * on the configuration alone: window curve, triangular filter weights, the span of nonzero weights
 * in each row, and the transform. The second slides over the clip and reuses those tables for each
 * frame, so one plan serves many clips. A default-constructed plan holds no transform, so plans
 * must come from fbank_plan.
 */
#include "velto_core/speaker/fbank.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

#include "murrow/fft.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::speaker::fbank {

// These are defined here because the header only forward-declares murrow::RealFft, and unique_ptr
// needs the complete type to destroy it.
FbankPlan::FbankPlan() = default;
FbankPlan::~FbankPlan() = default;
FbankPlan::FbankPlan(FbankPlan&&) noexcept = default;
FbankPlan& FbankPlan::operator=(FbankPlan&&) noexcept = default;

namespace {
double kaldi_mel(double hz) { return 1127.0 * std::log(1.0 + hz / 700.0); }
}  // namespace

FbankPlan fbank_plan(const FbankConfig& config) {
  FbankPlan plan;
  plan.config = config;
  plan.window.resize(kWindow);
  // Kaldi takes 2π as the float nearest to it.
  const double two_pi = static_cast<double>(static_cast<float>(2.0 * M_PI));
  for (std::size_t n = 0; n < kWindow; ++n) {
    const double c = std::cos(two_pi * static_cast<double>(n) / static_cast<double>(kWindow - 1));
    plan.window[n] = config.hamming_window ? static_cast<float>(0.54 - 0.46 * c)
                                           : std::pow(static_cast<float>(0.5 - 0.5 * c), 0.85F);
  }
  const std::size_t bins = config.mel_bins;
  plan.filters.assign(bins * kSpectrumBins, 0.0F);
  const double low = kaldi_mel(20.0);
  // Neighbouring triangles share edges, so 80 bins need 82 edge points and 81 equal mel steps.
  const double delta = (kaldi_mel(8000.0) - low) / static_cast<double>(bins + 1);
  for (std::size_t i = 0; i < bins; ++i) {
    const double left = low + static_cast<double>(i) * delta;
    const double centre = low + static_cast<double>(i + 1) * delta;
    const double right = low + static_cast<double>(i + 2) * delta;
    // The last bin, 8000 Hz, is the right edge of the last triangle and keeps its zero weight.
    for (std::size_t k = 0; k + 1 < kSpectrumBins; ++k) {
      const double m = kaldi_mel(static_cast<double>(k) * 31.25);
      // The lower of the rising and falling slopes makes the triangle: halfway from left to centre
      // gives min(0.5, 1.5) = 0.5, and outside the edges the result is negative and clamped to 0.
      const double w = std::min((m - left) / (centre - left), (right - m) / (right - centre));
      plan.filters[i * kSpectrumBins + k] = static_cast<float>(std::max(w, 0.0));
    }
  }
  plan.spans.assign(bins, {0, 0});
  for (std::size_t i = 0; i < bins; ++i) {
    const float* w = plan.filters.data() + i * kSpectrumBins;
    // A row of zeros ends with first == end, an empty span whose energy is 0.
    std::size_t first = 0;
    while (first < kSpectrumBins && w[first] == 0.0F) ++first;
    std::size_t end = kSpectrumBins;
    while (end > first && w[end - 1] == 0.0F) --end;
    plan.spans[i] = {first, end};
  }
  plan.fft = std::make_unique<murrow::RealFft>(kPaddedWindow);
  return plan;
}

std::vector<std::vector<float>> fbank_features(const FbankPlan& plan, std::span<const float> samples) {
  std::vector<std::vector<float>> frames;
  if (samples.size() < kWindow) return frames;
  // 16000 samples give 15600 / 160 + 1 = 98 frames; a tail too short for a window is dropped. The
  // check above keeps the unsigned subtraction from wrapping.
  const std::size_t count = (samples.size() - kWindow) / kHop + 1;
  const std::size_t bins = plan.config.mel_bins;
  frames.reserve(count);
  std::vector<float> buf(kPaddedWindow);
  std::vector<std::complex<float>> spectrum(kSpectrumBins);
  std::vector<float> power(kSpectrumBins);
  for (std::size_t t = 0; t < count; ++t) {
    const float* x = samples.data() + t * kHop;
    float mean = 0.0F;
    for (std::size_t i = 0; i < kWindow; ++i) {
      buf[i] = x[i] * plan.config.waveform_scale;
      mean += buf[i];
    }
    mean /= static_cast<float>(kWindow);
    for (std::size_t i = 0; i < kWindow; ++i) buf[i] -= mean;
    // Runs backwards so that buf[i - 1] is still the unfiltered sample; the first sample, having
    // no predecessor, then uses itself.
    for (std::size_t i = kWindow - 1; i > 0; --i) buf[i] -= 0.97F * buf[i - 1];
    buf[0] -= 0.97F * buf[0];
    for (std::size_t i = 0; i < kWindow; ++i) buf[i] *= plan.window[i];
    std::fill(buf.begin() + kWindow, buf.end(), 0.0F);
    if (!plan.fft->forward(buf, spectrum)) {
      velto_base::logging::error("velto_core::speaker", "the plan transforms PADDED_WINDOW samples into NUM_SPECTRUM_BINS", {});
      std::abort();
    }
    for (std::size_t k = 0; k < kSpectrumBins; ++k) power[k] = std::norm(spectrum[k]);
    std::vector<float> frame(bins);
    for (std::size_t b = 0; b < bins; ++b) {
      const float* w = plan.filters.data() + b * kSpectrumBins;
      float energy = 0.0F;
      // The zero weights outside the span add nothing, so the sum is the whole row's.
      for (std::size_t k = plan.spans[b].first; k < plan.spans[b].second; ++k) energy += w[k] * power[k];
      // The floor keeps silence finite: zero energy becomes about -15.94 instead of minus
      // infinity.
      frame[b] = std::log(std::max(energy, kLogFloor));
    }
    frames.push_back(std::move(frame));
  }
  // Subtracting each bin's mean over the clip cancels a constant gain, which is only an offset
  // after the log, except where the floor applied. A clip of one frame becomes all zeros.
  if (plan.config.mean_normalise) {
    for (std::size_t b = 0; b < bins; ++b) {
      float sum = 0.0F;
      for (const auto& f : frames) sum += f[b];
      const float mean = sum / static_cast<float>(frames.size());
      for (auto& f : frames) f[b] -= mean;
    }
  }
  return frames;
}

}  // namespace velto_core::speaker::fbank
