/*
 * Folds per-call timings and energies into small fixed-size histograms, so a long meeting costs no
 * more memory than a short one, and reads percentiles back from them. The add functions run per
 * call, and the read functions walk a histogram until a rank is reached, so their answers are as
 * fine as the buckets. The caller owns all state and passes it in; nothing here locks.
 */
#include "velto_core/meeting/echo/stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velto_core::meeting::echo {
namespace {

// Each limit is a bound of kBucketBoundUs plus 1 us, which compares the duration cut to whole
// microseconds: 50'999 ns still counts as 50 us. Both arrays share one index and must change
// together.
constexpr std::array<std::uint64_t, kComputeBuckets - 1> kBucketBelowNs{
    51'000, 101'000, 201'000, 301'000, 501'000, 751'000, 1'001'000, 1'501'000, 2'001'000, 3'001'000, 5'001'000, 8'001'000};
constexpr std::array<std::uint32_t, kComputeBuckets - 1> kBucketBoundUs{50, 100, 200, 300, 500, 750, 1000, 1500, 2000, 3000, 5000, 8000};

}  // namespace

void echo_counters_add_call(EchoCounters& c, std::uint64_t duration_ns, std::uint64_t real_samples) {
  c.compute_ns += duration_ns;
  c.blocks += 1;
  c.processed_samples += real_samples;
  std::size_t bucket = kComputeBuckets - 1;
  for (std::size_t i = 0; i < kBucketBelowNs.size(); ++i) {
    if (duration_ns < kBucketBelowNs[i]) {
      bucket = i;
      break;
    }
  }
  c.compute_histogram[bucket] += 1;
}

void removed_db_add(RemovedDbMeter& m, double mic_energy, double out_energy, std::uint64_t samples) {
  m.mic_energy += mic_energy;
  m.out_energy += out_energy;
  m.samples += samples;
  // The call that reaches the window size closes it with all its samples; the excess is not
  // carried over.
  if (m.samples < kRemovedWindow) return;
  if (m.mic_energy > 0.0) {
    const double value =
        m.out_energy > 0.0 ? 10.0 * std::log10(m.mic_energy / m.out_energy) + 20.0 : std::numeric_limits<double>::infinity();
    // 5.04 dB becomes 25.04 after the shift and lands in bin 250.
    double bin = std::floor(value / 0.1);
    if (!(bin >= 0.0)) bin = 0.0;  // a NaN lands in the first bin
    // Infinity from a zero output must be clamped before the integer cast, which is undefined for
    // it.
    bin = std::min(bin, static_cast<double>(kRemovedBins - 1));
    if (!m.histogram) m.histogram = std::make_unique<std::array<std::uint32_t, kRemovedBins>>();
    (*m.histogram)[static_cast<std::size_t>(bin)] += 1;
    m.windows += 1;
  }
  m.mic_energy = 0.0;
  m.out_energy = 0.0;
  m.samples = 0;
}

std::optional<std::uint32_t> compute_p95_us(const EchoCounters& c) {
  if (c.blocks == 0) return std::nullopt;
  // Rounds 95% of the calls up: 20 calls give 19, 21 give 20.
  const std::uint64_t target = 19 * c.blocks / 20 + (c.blocks % 20 != 0 ? 1 : 0);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < kBucketBoundUs.size(); ++i) {
    total += c.compute_histogram[i];
    if (total >= target) return kBucketBoundUs[i];
  }
  return std::numeric_limits<std::uint32_t>::max();
}

std::optional<float> removed_db_median(const RemovedDbMeter& m) {
  if (m.windows == 0 || !m.histogram) return std::nullopt;
  // The lower middle window for an even count: 2 of 3, 2 of 4.
  const std::uint64_t target = m.windows - m.windows / 2;
  std::uint64_t total = 0;
  for (std::size_t b = 0; b < kRemovedBins; ++b) {
    total += (*m.histogram)[b];
    if (total >= target) return static_cast<float>((static_cast<double>(b) + 0.5) * 0.1 - 20.0);
  }
  return std::nullopt;
}

std::optional<trace::EchoLag> lag_summary(const std::vector<std::int32_t>& history) {
  if (history.empty()) return std::nullopt;
  auto sorted = history;
  std::sort(sorted.begin(), sorted.end());
  return trace::EchoLag{sorted[sorted.size() / 2], sorted.front(), sorted.back(), sorted.size()};
}

std::optional<double> removal_take(RemovalMeter& m) {
  std::optional<double> db;
  // The output floor avoids a division by zero and caps the result at 100 dB.
  if (m.samples >= 4000 && m.mic_energy > 0.0) db = 10.0 * std::log10(m.mic_energy / std::max(m.out_energy, m.mic_energy * 1e-10));
  // Resets even when too little was measured, so short stretches do not add up across takes.
  m = RemovalMeter{};
  return db;
}

}  // namespace velto_core::meeting::echo
