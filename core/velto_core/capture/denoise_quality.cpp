/*
 * Runs speech and noise clips through the denoise chain, with and without its denoiser, and turns
 * the differences into decibel figures. run_chain_48k builds a fresh chain for each run, so no
 * filter state passes between clips, and the 16 kHz results are compared sample by sample with no
 * alignment step. measure_denoise_quality joins the pieces: it mixes noise into speech at a set
 * ratio, then scores noisy speech, clean speech, word starts and noise alone. The first chain
 * error ends a measurement and is returned in place of figures.
 */
#include "velto_core/capture/denoise_quality.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

#include "velto_core/capture/denoise.hpp"

namespace velto_core::capture {
namespace {

constexpr std::size_t kChunk = 480;  // 10 ms at 48 kHz

double energy(std::span<const float> x) {
  double e = 0;
  for (float v : x) e += static_cast<double>(v) * v;
  return e;
}

// Both sides are floored, so silence gives a finite figure: 0 over 0 is 0 dB, and 1 over 0 is 200
// dB.
double ratio_db(double num, double den) {
  return 10.0 * std::log10(std::max(num, 1e-20) / std::max(den, 1e-20));
}

// Frames whose energy lies within 40 dB of the loudest: the speech, not its pauses.
std::vector<bool> active_frames(std::span<const float> x, std::size_t frame) {
  std::vector<double> e;
  // A last stretch shorter than one frame is dropped, so a clip under one frame long yields an
  // empty result.
  for (std::size_t at = 0; at + frame <= x.size(); at += frame) e.push_back(energy(x.subspan(at, frame)));
  const double peak = e.empty() ? 0.0 : *std::max_element(e.begin(), e.end());
  std::vector<bool> out(e.size());
  for (std::size_t i = 0; i < e.size(); ++i) out[i] = peak > 0 && e[i] > peak * 1e-4;
  return out;
}

// Speech power over its active frames, noise power over everything.
double speech_power(std::span<const float> speech, std::size_t frame) {
  const auto active = active_frames(speech, frame);
  double ps = 0;
  std::size_t n = 0;
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (!active[i]) continue;
    ps += energy(speech.subspan(i * frame, frame));
    n += frame;
  }
  return ps / static_cast<double>(std::max<std::size_t>(n, 1));
}

std::vector<float> mix(std::span<const float> speech, std::span<const float> noise, double k) {
  const std::size_t len = std::min(speech.size(), noise.size());
  std::vector<float> out(len);
  for (std::size_t i = 0; i < len; ++i) out[i] = static_cast<float>(speech[i] + k * noise[i]);
  return out;
}

}  // namespace

std::expected<std::vector<float>, std::string> run_chain_48k(std::span<const float> in, bool denoise) {
  // The flag is inverted because load_gtcrn asks whether to skip the denoiser. Either way the
  // audio is resampled and high-passed, which leaves the denoiser as the difference between two
  // runs.
  auto chain = DenoiseChain::load_gtcrn(48000, !denoise);
  if (!chain) return std::unexpected(chain.error());
  std::vector<float> out;
  out.reserve(in.size() / 3 + 1);
  for (std::size_t at = 0; at < in.size(); at += kChunk) {
    // Strict mode matters here: recovering mode would carry the audio on after a failure, and the
    // figures would then describe audio that was not fully denoised.
    if (auto r = chain->denoise_chunk(in.subspan(at, std::min(kChunk, in.size() - at)), ChainMode::Strict, out); !r) {
      return std::unexpected(r.error());
    }
  }
  auto tail = chain->flush_denoise_chain(ChainMode::Strict);
  if (!tail) return std::unexpected(tail.error());
  out.insert(out.end(), tail->begin(), tail->end());
  return out;
}

double segmental_snr_db(std::span<const float> clean, std::span<const float> test) {
  constexpr std::size_t kFrame = 320;
  const std::size_t len = std::min(clean.size(), test.size());
  // Only the clean signal decides which frames count, so noise left in the pauses does not enter
  // this score.
  const auto active = active_frames(clean.first(len), kFrame);
  double sum = 0;
  std::size_t frames = 0;
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (!active[i]) continue;
    double s = 0, e = 0;
    for (std::size_t j = i * kFrame; j < (i + 1) * kFrame; ++j) {
      s += static_cast<double>(clean[j]) * clean[j];
      const double d = static_cast<double>(clean[j]) - test[j];
      e += d * d;
    }
    // The clamp keeps one frame from ruling the mean. With s = 1 and e = 0.01 a frame scores 20
    // dB; an exact match would reach 200 dB and counts as 35.
    sum += std::clamp(ratio_db(s, e), -10.0, 35.0);
    ++frames;
  }
  return frames == 0 ? 0.0 : sum / static_cast<double>(frames);
}

// Averages, over 15 bands and every run of 30 kept frames, how closely the band envelopes of the
// test signal follow those of the clean one. Both inputs must be at 16 kHz and aligned.
double stoi_proxy(std::span<const float> clean, std::span<const float> test) {
  constexpr std::size_t kRate = 16000, kFrame = 410, kHop = kFrame / 2, kFft = 1024, kBands = 15, kSegment = 30;
  constexpr double kClip = 5.623413251903491;  // 10^(15/20)
  const std::size_t len = std::min(clean.size(), test.size());
  if (len < kFrame) return 0.0;
  std::array<double, kFrame> window{};
  for (std::size_t n = 0; n < kFrame; ++n) {
    window[n] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n + 1) / static_cast<double>(kFrame + 1));
  }
  // Third-octave bands as ranges of FFT bins.
  std::array<std::pair<std::size_t, std::size_t>, kBands> bands{};
  for (std::size_t b = 0; b < kBands; ++b) {
    const double centre = 150.0 * std::pow(2.0, static_cast<double>(b) / 3.0);
    auto bin = [&](double f) { return static_cast<std::size_t>(std::ceil(f * kFft / kRate)); };
    // The upper bin is exclusive and equals the next band's lower one, so bands neither overlap
    // nor leave gaps. Band 0 spans about 133.6 to 168.4 Hz, or 8.55 to 10.78 in bins, which gives
    // bins 9 and 10.
    bands[b] = {bin(centre * std::pow(2.0, -1.0 / 6.0)), bin(centre * std::pow(2.0, 1.0 / 6.0))};
  }
  std::unique_ptr<kiss_fftr_state, decltype(&kiss_fftr_free)> fft(kiss_fftr_alloc(static_cast<int>(kFft), 0, nullptr, nullptr),
                                                                  &kiss_fftr_free);
  std::vector<float> frame(kFft);
  std::vector<kiss_fft_cpx> spec(kFft / 2 + 1);
  auto envelope = [&](std::span<const float> x, std::size_t at, std::array<double, kBands>& out) {
    std::fill(frame.begin(), frame.end(), 0.0f);
    for (std::size_t n = 0; n < kFrame; ++n) frame[n] = static_cast<float>(x[at + n] * window[n]);
    kiss_fftr(fft.get(), frame.data(), spec.data());
    for (std::size_t b = 0; b < kBands; ++b) {
      double e = 0;
      for (std::size_t k = bands[b].first; k < bands[b].second; ++k) e += static_cast<double>(spec[k].r) * spec[k].r + static_cast<double>(spec[k].i) * spec[k].i;
      out[b] = std::sqrt(e);
    }
  };
  // Frames of the clean signal within 40 dB of its loudest.
  std::vector<std::size_t> starts;
  std::vector<double> level;
  for (std::size_t at = 0; at + kFrame <= len; at += kHop) {
    double e = 0;
    for (std::size_t n = 0; n < kFrame; ++n) e += clean[at + n] * window[n] * clean[at + n] * window[n];
    starts.push_back(at);
    level.push_back(10.0 * std::log10(e + 1e-20));
  }
  // The length check at the top guarantees at least one frame, so there is a maximum to read.
  const double loudest = *std::max_element(level.begin(), level.end());
  std::vector<std::array<double, kBands>> x, y;
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (level[i] < loudest - 40.0) continue;
    // Both envelopes are stored for the same start, so one index means the same moment in x and y.
    // Dropped pauses close up, and a segment may span one.
    envelope(clean, starts[i], x.emplace_back());
    envelope(test, starts[i], y.emplace_back());
  }
  // This also keeps the final division from having a zero count. Thirty frames need at least 410 +
  // 29 * 205 = 6355 samples.
  if (x.size() < kSegment) return 0.0;
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t m = kSegment; m <= x.size(); ++m) {
    for (std::size_t b = 0; b < kBands; ++b) {
      double ex = 0, ey = 0;
      for (std::size_t j = m - kSegment; j < m; ++j) {
        ex += x[j][b] * x[j][b];
        ey += y[j][b] * y[j][b];
      }
      // Scales the test band to the clean band's energy over the segment, so a plain change of
      // volume does not lower the score.
      const double alpha = std::sqrt(ex / (ey + 1e-20));
      std::array<double, kSegment> yc{};
      double mx = 0, my = 0;
      for (std::size_t j = 0; j < kSegment; ++j) {
        // Caps the scaled test value at about 6.62 times the clean one, which limits how far a
        // single bad frame can pull the correlation.
        yc[j] = std::min(alpha * y[m - kSegment + j][b], x[m - kSegment + j][b] * (1.0 + kClip));
        mx += x[m - kSegment + j][b];
        my += yc[j];
      }
      mx /= kSegment;
      my /= kSegment;
      double sxy = 0, sxx = 0, syy = 0;
      for (std::size_t j = 0; j < kSegment; ++j) {
        const double dx = x[m - kSegment + j][b] - mx, dy = yc[j] - my;
        sxy += dx * dy;
        sxx += dx * dx;
        syy += dy * dy;
      }
      // The small term makes a band with no variation count as 0 instead of dividing by zero.
      sum += sxy / (std::sqrt(sxx * syy) + 1e-20);
      ++count;
    }
  }
  return sum / static_cast<double>(count);
}

std::expected<std::vector<float>, std::string> mix_at_snr(std::span<const float> speech, std::span<const float> noise,
                                                          double snr_db) {
  auto clean = run_chain_48k(speech, false);
  if (!clean) return std::unexpected(clean.error());
  auto noise16 = run_chain_48k(noise.first(std::min(noise.size(), speech.size())), false);
  if (!noise16) return std::unexpected(noise16.error());
  const double ps = speech_power(*clean, 320);
  const double pn = energy(*noise16) / static_cast<double>(std::max<std::size_t>(noise16->size(), 1));
  // Powers are measured on the chain's output, but the gain is applied to the 48 kHz input. With
  // ps = 0.01, pn = 0.04 and 10 dB, k is sqrt(0.025), about 0.158, and the noise power becomes
  // 0.001, a tenth of the speech.
  const double k = std::sqrt(ps / (std::max(pn, 1e-20) * std::pow(10.0, snr_db / 10.0)));
  return mix(speech, noise, k);
}

std::expected<DenoiseQuality, std::string> measure_denoise_quality(std::span<const float> speech,
                                                                   std::span<const float> white,
                                                                   std::span<const float> babble, double snr_db) {
  DenoiseQuality q;
  auto clean = run_chain_48k(speech, false);
  if (!clean) return std::unexpected(clean.error());
  for (auto [noise, in_db, out_db] : {std::tuple{white, &q.white_in_db, &q.white_out_db},
                                      std::tuple{babble, &q.babble_in_db, &q.babble_out_db}}) {
    auto mixed = mix_at_snr(speech, noise, snr_db);
    if (!mixed) return std::unexpected(mixed.error());
    const auto& noisy = *mixed;
    // The input score is measured on the same mix, not taken from snr_db, since a clamped
    // per-frame mean differs from the overall ratio.
    auto plain = run_chain_48k(noisy, false);
    auto denoised = run_chain_48k(noisy, true);
    if (!plain) return std::unexpected(plain.error());
    if (!denoised) return std::unexpected(denoised.error());
    *in_db = segmental_snr_db(*clean, *plain);
    *out_db = segmental_snr_db(*clean, *denoised);
  }

  auto clean_out = run_chain_48k(speech, true);
  if (!clean_out) return std::unexpected(clean_out.error());
  const std::size_t len = std::min(clean->size(), clean_out->size());
  const std::span<const float> ref(clean->data(), len), out(clean_out->data(), len);
  q.clean_level_change_db = ratio_db(energy(out), energy(ref));
  // Word starts: an active 10 ms frame after at least 100 ms without speech, or the first.
  constexpr std::size_t kFrame = 160, kOnset = 800;
  const auto active = active_frames(ref, kFrame);
  // Stays infinite when no word start is found.
  q.worst_onset_change_db = std::numeric_limits<double>::infinity();
  // Starting at 10 lets the first active frame count as a word start.
  std::size_t quiet = 10;
  for (std::size_t i = 0; i < active.size(); ++i) {
    if (!active[i]) {
      ++quiet;
      continue;
    }
    // Each start is judged over 50 ms, which must fit in the clip. A start too near the end is
    // passed over, yet still resets the quiet count.
    if (quiet >= 10 && i * kFrame + kOnset <= len) {
      const double change = ratio_db(energy(out.subspan(i * kFrame, kOnset)), energy(ref.subspan(i * kFrame, kOnset)));
      q.worst_onset_change_db = std::min(q.worst_onset_change_db, change);
    }
    quiet = 0;
  }

  // White noise alone at -40 dBFS.
  std::vector<float> floor_in(white.begin(), white.end());
  const double rms = std::sqrt(energy(floor_in) / static_cast<double>(std::max<std::size_t>(floor_in.size(), 1)));
  for (auto& v : floor_in) v = static_cast<float>(v * 0.01 / std::max(rms, 1e-20));
  auto floor_plain = run_chain_48k(floor_in, false);
  auto floor_out = run_chain_48k(floor_in, true);
  if (!floor_plain) return std::unexpected(floor_plain.error());
  if (!floor_out) return std::unexpected(floor_out.error());
  const std::size_t flen = std::min(floor_plain->size(), floor_out->size());
  // The first second is left out of both sums; this check also keeps the unsigned subtraction
  // below from wrapping.
  if (flen <= 16000) return std::unexpected(std::string("the noise clip is shorter than a second"));
  // Plain over denoised, so a positive figure means less noise: a tenth of the amplitude reads as
  // 20 dB.
  q.noise_floor_drop_db = ratio_db(energy(std::span<const float>(*floor_plain).subspan(16000, flen - 16000)),
                                   energy(std::span<const float>(*floor_out).subspan(16000, flen - 16000)));
  return q;
}

}  // namespace velto_core::capture
