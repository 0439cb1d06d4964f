/*
 * Decides chunk by chunk whether a recording has gone silent for long enough. update adds each
 * chunk to a total and to a silent run, which one louder chunk sets back to zero, and answers true
 * once both are long enough.
 */
#include "velto_core/capture/silence.hpp"

#include <cmath>
#include <limits>

#include "velto_core/capture/levels.hpp"

namespace velto_core::capture {
namespace {
// Compares against the room left, so the test itself cannot wrap; a full counter stays at its
// maximum.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return std::numeric_limits<std::uint64_t>::max() - a < b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}
}  // namespace

std::expected<SustainedSilenceDetector, std::string> SustainedSilenceDetector::create(std::uint32_t sample_rate,
                                                                                     double threshold_dbfs,
                                                                                     std::uint32_t silence_ms,
                                                                                     std::uint32_t min_total_ms) {
  // A zero rate would make both required lengths zero, and the first chunk would count as
  // sustained silence.
  if (sample_rate == 0) return std::unexpected(std::string("SustainedSilenceDetector cannot be built with a zero sample rate"));
  SustainedSilenceDetector d;
  d.sample_rate_ = sample_rate;
  d.threshold_dbfs_ = threshold_dbfs;
  d.silence_ms_ = silence_ms;
  d.min_total_ms_ = min_total_ms;
  return d;
}

bool SustainedSilenceDetector::update(std::span<const float> chunk, std::uint16_t channels) {
  const std::size_t c = channels == 0 ? 1 : channels;
  // A trailing partial frame is dropped: 7 stereo samples count as 3 frames. A chunk without a
  // whole frame changes no counter and answers false.
  const std::size_t frames = chunk.size() / c;
  if (frames == 0) return false;
  total_frames_ = sat_add(total_frames_, frames);
  double sum = 0.0;
  const std::size_t n = frames * c;
  for (std::size_t i = 0; i < n; ++i) sum += static_cast<double>(chunk[i]) * static_cast<double>(chunk[i]);
  const double level = level_dbfs(std::sqrt(sum / static_cast<double>(n)));
  if (level <= threshold_dbfs_) silent_frames_ = sat_add(silent_frames_, frames);
  else silent_frames_ = 0;
  // 128-bit products: no overflow for any counts.
  __extension__ typedef unsigned __int128 u128;
  // Cross-multiplied to avoid rounding: at 48000 Hz, 5000 ms of silence is reached at exactly
  // 240000 silent frames.
  return static_cast<u128>(total_frames_) * 1000 >= static_cast<u128>(sample_rate_) * min_total_ms_ &&
         static_cast<u128>(silent_frames_) * 1000 >= static_cast<u128>(sample_rate_) * silence_ms_;
}

}  // namespace velto_core::capture
