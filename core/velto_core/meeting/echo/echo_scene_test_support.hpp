#pragma once
// A far end heard back through a synthetic room: espeak-ng speech on the system track, its
// echo (exponentially decaying room response, RT60 about 300 ms, after a chosen delay) on
// the microphone with or without near-end speech, both fed through a real echo stage in
// 10 ms blocks. Used by the stage's tests and the echo benchmark.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::echo::testing {

// Uniform noise in [-scale, scale), the same for the same seed.
[[nodiscard]] std::vector<float> uniform_noise(std::size_t n, std::uint32_t seed, float scale = 0.1f);

// espeak-ng's speech of `text` at 16 kHz.
[[nodiscard]] std::expected<std::vector<float>, std::string> espeak_speech(std::string_view text, std::string_view voice);
[[nodiscard]] std::expected<std::vector<float>, std::string> far_end_speech();
[[nodiscard]] std::expected<std::vector<float>, std::string> near_end_speech();

struct SceneConfig {
  double seconds = 20.0;
  int delay_ms = 80;
  // A change of the echo delay during the scene.
  int jump_to_ms = 0;
  double jump_at_s = 0.0;
  // Near-end speech from here on; none when negative.
  double near_at_s = 12.0;
  float far_gain = 0.3f;
  float near_gain = 0.3f;
  float echo_gain = 0.5f;
};

struct SceneResult {
  double erle_db = 0.0;               // far-end-only stretch from 2 s on
  double double_talk_change_db = 0.0;  // output over near-end level while both talk
  std::optional<double> lock_s;       // first time the applied lag sits on the echo's delay
  std::optional<double> follow_s;     // time after the jump until it sits on the new delay
  double erle_after_jump_db = 0.0;    // from 2 s after the jump to the end
  std::uint64_t steps = 0;
  double wall_ns_per_step = 0.0;  // the stage's whole work per 8 ms of audio
  trace::EchoStageTrace trace;
};

[[nodiscard]] std::expected<SceneResult, std::string> run_echo_scene(const std::vector<float>& far, const std::vector<float>& near,
                                                                     const SceneConfig& config);

}  // namespace velto_core::meeting::echo::testing
