#pragma once
// The capture chain's figures of one dictation copied into its trace.
#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

#include "velto_core/trace/dictation_trace.hpp"

namespace velto_core::pipeline_runner {

struct DenoiseFigures {
  double base_ms = 0;
  std::optional<std::pair<float, float>> compute_and_wall_ms;
  std::optional<std::pair<float, float>> noise_floors_dbfs;  // before, after
};

struct CaptureFigures {
  std::optional<DenoiseFigures> denoise;
  bool denoise_flush_lost = false;
  std::optional<std::chrono::nanoseconds> capture_open;
  // ring wait, downmix, high pass, resample, denoise, fan out
  float ring_wait_ms = 0, downmix_ms = 0, high_pass_ms = 0, resample_ms = 0, denoise_ms = 0, fan_out_ms = 0;
  std::uint32_t ring_overruns = 0;
};

trace::DictationTrace apply_capture_levels(trace::DictationTrace trace, const std::optional<CaptureFigures>& figures);

}  // namespace velto_core::pipeline_runner
