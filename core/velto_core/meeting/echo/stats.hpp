#pragma once
// What the echo stage counts over a meeting, and how the counts become the meeting trace's
// echo record.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::echo {

inline constexpr std::size_t kComputeBuckets = 13;
inline constexpr std::size_t kRemovedBins = 1200;
inline constexpr std::uint64_t kRemovedWindow = 1600;

struct EchoCounters {
  std::uint64_t processed_samples = 0;
  std::uint64_t compute_ns = 0;
  std::uint64_t blocks = 0;
  std::array<std::uint64_t, kComputeBuckets> compute_histogram{};
  std::uint64_t resets = 0;
  std::uint64_t reference_underruns = 0;
  std::uint64_t unpaired_blocks = 0;
  std::uint64_t dry_samples = 0;
  std::uint64_t stale_samples = 0;
  std::uint64_t largest_reference_lead = 0;
};

// Microphone-to-output energy of 100 ms windows, in 0.1 dB bins from -20 dB.
struct RemovedDbMeter {
  std::unique_ptr<std::array<std::uint32_t, kRemovedBins>> histogram;
  double mic_energy = 0.0;
  double out_energy = 0.0;
  std::uint64_t samples = 0;
  std::uint64_t windows = 0;
};

struct RemovalMeter {
  double mic_energy = 0.0;
  double out_energy = 0.0;
  std::uint64_t samples = 0;
};

// What the canceller removed (dB) over the far-end audio since the last take, none over less than
// a quarter second of it. Starts the next measurement.
[[nodiscard]] std::optional<double> removal_take(RemovalMeter& m);

void echo_counters_add_call(EchoCounters& c, std::uint64_t duration_ns, std::uint64_t real_samples);
void removed_db_add(RemovedDbMeter& m, double mic_energy, double out_energy, std::uint64_t samples);

// The 95th percentile's bucket bound in microseconds; 4294967295 beyond the last bound; none
// without calls.
[[nodiscard]] std::optional<std::uint32_t> compute_p95_us(const EchoCounters& c);
// The median window's value; none without a closed window.
[[nodiscard]] std::optional<float> removed_db_median(const RemovedDbMeter& m);
[[nodiscard]] std::optional<trace::EchoLag> lag_summary(const std::vector<std::int32_t>& history);

}  // namespace velto_core::meeting::echo
