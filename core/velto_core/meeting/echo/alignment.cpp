#include "velto_core/meeting/echo/alignment.hpp"

#include <kiss_fftr.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace velto_core::meeting::echo {
namespace {

// The correlation runs at half the rate, where its transforms cost a third. Its peak is found
// on the cross spectrum whitened towards its phase (a generalised cross-correlation, its PHAT
// weighting to the power 0.75): the plain correlation of a voiced far end, a ring tone
// or a chime peaks at multiples of its period as well, and through a reverberant room one of
// those, tens of milliseconds off the echo, scores highest. The whitened peak lies on the
// direct path.
constexpr std::size_t kHalfMic = kEstimateMic / 2;
constexpr std::size_t kHalfRef = kEstimateRef / 2;
constexpr std::size_t kCorrFft = 16384;
constexpr std::size_t kCorrBins = kCorrFft / 2 + 1;
constexpr std::size_t kPositions = kEstimateRef - kEstimateMic + 1;
constexpr std::size_t kHalfPositions = kHalfRef - kHalfMic + 1;
// The confidence is the plain normalised correlation's best score over the echo's first 80 ms
// from the lag: how much of the reference the microphone holds there. The direct path's own
// score is a fraction of it in a reverberant room, where the plain peak wanders onto reflections
// up to 70 ms on, and under a ring tone's echo would seldom let the tracker lock at all; the best
// score anywhere would lend a whitened peak that the near end put elsewhere the confidence of a
// tone's echo.
constexpr std::size_t kEchoSpan = 640;  // half-rate positions: 80 ms
constexpr std::size_t kBeforeLag = 8;   // and 1 ms before it
constexpr std::size_t kReach = 3;       // full-rate positions either side of the plain peak
constexpr std::int64_t kSearchBack = 12800;
constexpr std::size_t kKept = 5;
constexpr double kLoudReference = 0.016;  // reference energy a position needs to be scored
constexpr double kWhiteningFloor = 1e-3;  // of the mean magnitude, so that empty bins stay finite

// The full-rate correlation at one position, in eight running sums the compiler can keep in one
// vector register.
double dot(const float* a, const float* b) {
  std::array<float, 8> sums{};
  static_assert(kEstimateMic % 8 == 0);
  for (std::size_t n = 0; n < kEstimateMic; n += 8) {
    for (std::size_t k = 0; k < 8; ++k) sums[k] += a[n + k] * b[n + k];
  }
  double total = 0.0;
  for (const float v : sums) total += v;
  return total;
}

// Halves the rate through a half-band low-pass (taps -1, 0, 9, 16, 9, 0, -1 over 32).
void halve(std::span<const float> in, std::span<float> out) {
  const auto at = [&](std::ptrdiff_t i) { return i >= 0 && static_cast<std::size_t>(i) < in.size() ? in[static_cast<std::size_t>(i)] : 0.0f; };
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto c = static_cast<std::ptrdiff_t>(2 * k);
    out[k] = (16.0f * at(c) + 9.0f * (at(c - 1) + at(c + 1)) - (at(c - 3) + at(c + 3))) / 32.0f;
  }
}

std::int64_t abs64(std::int64_t v) { return v < 0 ? -v : v; }

}  // namespace

void alignment_window_restart(AlignmentWindow& w, std::uint64_t index) {
  w.start = index;
  w.length = 0;
  w.head = 0;
  w.next_estimate = index + kEstimateMic;
}

void alignment_window_intake(AlignmentWindow& w, std::uint64_t index, std::span<const float> samples) {
  if (index != w.start + w.length) alignment_window_restart(w, index);
  for (const float x : samples) {
    const auto slot = static_cast<std::size_t>((w.head + w.length) % kAlignWindow);
    w.samples[slot] = x;
    if (w.length == kAlignWindow) {
      w.head = (w.head + 1) % kAlignWindow;
      ++w.start;
    } else {
      ++w.length;
    }
  }
}

void alignment_window_copy(const AlignmentWindow& w, std::uint64_t from, std::span<float> out) {
  const auto offset = from - w.start;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = w.samples[static_cast<std::size_t>((w.head + offset + i) % kAlignWindow)];
  }
}

struct LagEstimator::Impl {
  kiss_fftr_cfg forward = nullptr;
  kiss_fftr_cfg inverse = nullptr;
  std::vector<float> mic_in = std::vector<float>(kCorrFft);
  std::vector<float> ref_in = std::vector<float>(kCorrFft);
  std::vector<double> half_prefix = std::vector<double>(kHalfRef + 1);
  std::vector<double> half_scores = std::vector<double>(kHalfPositions);
  std::vector<kiss_fft_cpx> mic_spec = std::vector<kiss_fft_cpx>(kCorrBins);
  std::vector<kiss_fft_cpx> ref_spec = std::vector<kiss_fft_cpx>(kCorrBins);
  std::vector<kiss_fft_cpx> white_spec = std::vector<kiss_fft_cpx>(kCorrBins);
  std::vector<float> corr = std::vector<float>(kCorrFft);
  std::vector<float> white = std::vector<float>(kCorrFft);
  std::vector<double> prefix = std::vector<double>(kEstimateRef + 1);
  ~Impl() {
    kiss_fftr_free(forward);
    kiss_fftr_free(inverse);
  }
};

LagEstimator::LagEstimator() : impl_(std::make_unique<Impl>()) {}
LagEstimator::~LagEstimator() = default;

std::unique_ptr<LagEstimator> lag_estimator_new() {
  std::unique_ptr<LagEstimator> e(new LagEstimator());
  e->impl_->forward = kiss_fftr_alloc(static_cast<int>(kCorrFft), 0, nullptr, nullptr);
  e->impl_->inverse = kiss_fftr_alloc(static_cast<int>(kCorrFft), 1, nullptr, nullptr);
  return e;
}

std::optional<LagEstimate> lag_estimate(LagEstimator& est, std::span<const float> mic, std::span<const float> ref) {
  auto& e = *est.impl_;
  if (mic.size() != kEstimateMic || ref.size() != kEstimateRef) return std::nullopt;
  double em = 0.0;
  for (const float x : mic) em += static_cast<double>(x) * x;
  if (em <= 0.00016) return std::nullopt;
  e.prefix[0] = 0.0;
  for (std::size_t j = 1; j <= kEstimateRef; ++j) e.prefix[j] = e.prefix[j - 1] + static_cast<double>(ref[j - 1]) * ref[j - 1];
  // A reference too quiet at every position gives no estimate; the transforms would only say so.
  bool loud_somewhere = false;
  for (std::size_t w = 0; w < kPositions && !loud_somewhere; ++w) loud_somewhere = e.prefix[w + kEstimateMic] - e.prefix[w] >= kLoudReference;
  if (!loud_somewhere) return std::nullopt;
  if (e.forward == nullptr || e.inverse == nullptr) return std::nullopt;
  std::fill(e.mic_in.begin(), e.mic_in.end(), 0.0f);
  std::fill(e.ref_in.begin(), e.ref_in.end(), 0.0f);
  halve(mic, std::span(e.mic_in).first(kHalfMic));
  halve(ref, std::span(e.ref_in).first(kHalfRef));
  double half_em = 0.0;
  for (std::size_t k = 0; k < kHalfMic; ++k) half_em += static_cast<double>(e.mic_in[k]) * e.mic_in[k];
  if (half_em <= 0.0) return std::nullopt;
  e.half_prefix[0] = 0.0;
  for (std::size_t j = 1; j <= kHalfRef; ++j) e.half_prefix[j] = e.half_prefix[j - 1] + static_cast<double>(e.ref_in[j - 1]) * e.ref_in[j - 1];
  kiss_fftr(e.forward, e.mic_in.data(), e.mic_spec.data());
  kiss_fftr(e.forward, e.ref_in.data(), e.ref_spec.data());
  for (std::size_t k = 0; k < kCorrBins; ++k) {
    const auto m = e.mic_spec[k];
    const auto r = e.ref_spec[k];
    // conj(m) * r
    e.ref_spec[k] = {m.r * r.r + m.i * r.i, m.r * r.i - m.i * r.r};
  }
  e.ref_spec[0].i = 0.0f;
  e.ref_spec[kCorrBins - 1].i = 0.0f;
  // Each bin over its magnitude to the power 0.75, as 1 / (m^1/2 m^1/4): whitened enough that a
  // tone's harmonics stop mattering, while the loudest bins, where the echo stands above the near
  // end's noise, still count for more. Three square roots, where a power function costs ten times
  // as much.
  double mean = 0.0;
  for (const auto& g : e.ref_spec) mean += std::sqrt(static_cast<double>(g.r) * g.r + static_cast<double>(g.i) * g.i);
  const float floor = static_cast<float>(kWhiteningFloor * mean / static_cast<double>(kCorrBins));
  for (std::size_t k = 0; k < kCorrBins; ++k) {
    const auto g = e.ref_spec[k];
    const float half = std::sqrt(std::sqrt(g.r * g.r + g.i * g.i) + floor);
    const float w = 1.0f / (half * std::sqrt(half));
    e.white_spec[k] = {g.r * w, g.i * w};
  }
  kiss_fftri(e.inverse, e.ref_spec.data(), e.corr.data());
  kiss_fftri(e.inverse, e.white_spec.data(), e.white.data());
  std::optional<std::size_t> peak;
  for (std::size_t w = 0; w < kHalfPositions; ++w) {
    const double er = e.half_prefix[w + kHalfMic] - e.half_prefix[w];
    const bool loud = e.prefix[2 * w + kEstimateMic] - e.prefix[2 * w] >= kLoudReference && er > 0.0;
    e.half_scores[w] = loud ? std::fabs(static_cast<double>(e.corr[w])) / std::sqrt(er * half_em) : -1.0;
    if (loud && (!peak || std::fabs(e.white[w]) > std::fabs(e.white[*peak]))) peak = w;
  }
  if (!peak) return std::nullopt;
  // The whitened peak between half-rate positions, by the parabola through it and its
  // neighbours, to the nearest full-rate position.
  const std::size_t c = *peak;
  double offset = 0.0;
  if (c > 0 && c + 1 < kHalfPositions) {
    const double l = std::fabs(e.white[c - 1]), m = std::fabs(e.white[c]), r = std::fabs(e.white[c + 1]);
    const double bend = l - 2.0 * m + r;
    if (bend < 0.0) offset = std::clamp(0.5 * (l - r) / bend, -0.5, 0.5);
  }
  const auto best = static_cast<std::size_t>(std::clamp<double>(std::round(2.0 * (static_cast<double>(c) + offset)), 0.0,
                                                                static_cast<double>(kPositions - 1)));
  // The confidence at the full rate, where it is exact (the half-rate scores are a transform's,
  // whose rounding at a quiet position can score above one): at the lag, and around the plain
  // correlation's best half-rate position from 1 ms before the lag to 80 ms after it.
  const auto score_at = [&](std::size_t w) {
    const double er = e.prefix[w + kEstimateMic] - e.prefix[w];
    return er >= kLoudReference ? std::fabs(dot(mic.data(), ref.data() + w)) / std::sqrt(er * em) : 0.0;
  };
  double confidence = score_at(best);
  const auto from = e.half_scores.begin() + static_cast<std::ptrdiff_t>(c > kEchoSpan ? c - kEchoSpan : 0);
  const auto to = e.half_scores.begin() + static_cast<std::ptrdiff_t>(std::min(kHalfPositions, c + kBeforeLag + 1));
  if (const auto top = std::max_element(from, to); *top >= 0.0) {
    const auto h = static_cast<std::size_t>(top - e.half_scores.begin());
    for (std::size_t w = 2 * h > kReach ? 2 * h - kReach : 0; w <= std::min(kPositions - 1, 2 * h + kReach); ++w) {
      confidence = std::max(confidence, score_at(w));
    }
  }
  return LagEstimate{kSearchBack - static_cast<std::int64_t>(best), static_cast<float>(std::min(confidence, 1.0))};
}

std::int64_t lag_tracker_median(const LagTracker& t) {
  std::vector<std::int64_t> v(t.kept.begin(), t.kept.end());
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

void lag_tracker_update(LagTracker& t, std::optional<LagEstimate> estimate, std::optional<double> removed_db) {
  t.check_soon = false;
  if (!estimate) return;
  if (estimate->confidence < 0.3f) {
    t.confident = false;
    if (!t.locked) t.kept.clear();
    return;
  }
  if (t.kept.size() == kKept) t.kept.pop_front();
  t.kept.push_back(estimate->lag);
  if (t.locked) {
    t.confident = true;
    t.history.push_back(static_cast<std::int32_t>(estimate->lag / 16));
    auto target = lag_tracker_median(t) - kReferenceLeadSamples;
    const auto below = [&](double db) { return !removed_db || *removed_db < db; };
    // The canceller removes too little (or has not been measured yet) and the newest estimate is
    // far from the applied lag: the echo may have moved. A lone such estimate is checked again
    // sooner; two that agree move the lag at once, where the median would wait another estimate.
    const auto n = t.kept.size();
    const auto newest = t.kept[n - 1] - kReferenceLeadSamples - t.applied;
    const bool may_jump = below(kJumpBelowRemovedDb) || newest < -640;
    const bool moved = may_jump && abs64(newest) > 640;
    t.check_soon = moved;
    if (moved && n >= 2 && abs64(t.kept[n - 1] - t.kept[n - 2]) <= 160) {
      target = (t.kept[n - 1] + t.kept[n - 2]) / 2 - kReferenceLeadSamples;
    }
    const auto d = target - t.applied;
    const bool earlier = d < -kEarlierThanReach && newest < -kEarlierThanReach;
    if (abs64(d) > 640 || earlier) {
      if (!may_jump && !earlier) return;
      t.applied = target;
      ++t.jumps;
      t.check_soon = false;
    } else if (abs64(d) > 16 && below(kSlewBelowRemovedDb)) {
      t.applied += std::clamp<std::int64_t>(d, -32, 32);
    }
    return;
  }
  t.locked = true;
  for (const auto lag : t.kept) t.history.push_back(static_cast<std::int32_t>(lag / 16));
  t.confident = true;
  const auto target = lag_tracker_median(t) - kReferenceLeadSamples;
  if (abs64(target - t.applied) <= 16) return;
  t.applied = target;
  ++t.jumps;
}

void lag_tracker_reset(LagTracker& t) {
  t.kept.clear();
  t.locked = false;
  t.confident = false;
}

void skew_fit_add(SkewFit& f, std::int64_t at, std::int64_t lag) {
  if (f.points.size() == kSkewPoints) f.points.pop_front();
  f.points.emplace_back(at, lag);
}

std::optional<double> skew_fit_estimate(const SkewFit& f) {
  if (f.points.size() < kSkewLeastPoints) return std::nullopt;
  struct Line {
    double slope = 0.0, intercept = 0.0, slope_error = 0.0;
  };
  const auto t0 = static_cast<double>(f.points.front().first);
  const auto fit = [&](auto&& keep) -> std::optional<Line> {
    double n = 0, st = 0, sl = 0, stt = 0, stl = 0;
    for (const auto& [at, lag] : f.points) {
      if (!keep(at, lag)) continue;
      const auto t = static_cast<double>(at) - t0, l = static_cast<double>(lag);
      n += 1, st += t, sl += l, stt += t * t, stl += t * l;
    }
    const auto den = n * stt - st * st;
    if (n < static_cast<double>(kSkewLeastPoints) || den <= 0.0) return std::nullopt;
    const auto slope = (n * stl - st * sl) / den, intercept = (sl - slope * st) / n;
    double residual = 0.0;
    for (const auto& [at, lag] : f.points) {
      if (!keep(at, lag)) continue;
      const auto r = static_cast<double>(lag) - intercept - slope * (static_cast<double>(at) - t0);
      residual += r * r;
    }
    // The slope's standard error: n * stt - st^2 is n times the times' spread about their mean.
    const auto error = n > 2.0 ? std::sqrt(residual / (n - 2.0) * n / den) : 0.0;
    return Line{slope, intercept, error};
  };
  const auto off = [&](const Line& line, std::int64_t at, std::int64_t lag) {
    return std::abs(static_cast<double>(lag) - (line.intercept + line.slope * (static_cast<double>(at) - t0)));
  };
  // The correlation's peak wanders off the direct path to a reflection now and then: the median
  // of the pairs' slopes (Theil and Sen's line) is not pulled by those, then what lies near it is
  // fitted by least squares.
  std::vector<double> slopes;
  for (std::size_t i = 0; i < f.points.size(); ++i) {
    for (std::size_t j = i + 1; j < f.points.size(); ++j) {
      const auto dt = f.points[j].first - f.points[i].first;
      if (dt > 0) slopes.push_back(static_cast<double>(f.points[j].second - f.points[i].second) / static_cast<double>(dt));
    }
  }
  if (slopes.empty()) return std::nullopt;
  const auto median = [](std::vector<double>& v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
  };
  Line first{median(slopes), 0.0};
  std::vector<double> intercepts;
  for (const auto& [at, lag] : f.points) intercepts.push_back(static_cast<double>(lag) - first.slope * (static_cast<double>(at) - t0));
  first.intercept = median(intercepts);
  const auto kept = [&](std::int64_t at, std::int64_t lag) { return off(first, at, lag) <= kSkewOutlier; };
  const auto line = fit(kept);
  if (!line) return std::nullopt;
  std::int64_t lo = INT64_MAX, hi = INT64_MIN;
  for (const auto& [at, lag] : f.points) {
    if (!kept(at, lag)) continue;
    lo = std::min(lo, at), hi = std::max(hi, at);
  }
  if (hi - lo < kSkewLeastSpan) return std::nullopt;
  // A slope the estimates' scatter could make is no skew: a reverberant room's peak wanders by
  // a few samples, which over a few seconds looks like tens of ppm.
  if (std::abs(line->slope) < std::max(kSkewLeast, kSkewSignificance * line->slope_error)) return 0.0;
  return std::clamp(line->slope, -kSkewMost, kSkewMost);
}

}  // namespace velto_core::meeting::echo
