#pragma once
// Sustained silence of a dictation's raw device audio.
#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace velto_core::capture {

class SustainedSilenceDetector {
 public:
  [[nodiscard]] static std::expected<SustainedSilenceDetector, std::string> create(std::uint32_t sample_rate, double threshold_dbfs,
                                                                    std::uint32_t silence_ms, std::uint32_t min_total_ms);
  // One raw interleaved chunk; answers the verdict, recomputed at every chunk.
  bool update(std::span<const float> chunk, std::uint16_t channels);

  std::uint64_t total_frames() const { return total_frames_; }
  std::uint64_t silent_frames() const { return silent_frames_; }

 private:
  SustainedSilenceDetector() = default;
  std::uint32_t sample_rate_ = 0;
  double threshold_dbfs_ = 0.0;
  std::uint32_t silence_ms_ = 0;
  std::uint32_t min_total_ms_ = 0;
  std::uint64_t total_frames_ = 0;
  std::uint64_t silent_frames_ = 0;
};

}  // namespace velto_core::capture
