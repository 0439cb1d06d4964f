#pragma once
// A far end heard back through a synthetic room: espeak-ng speech on the system track, its
// echo (a direct path and an exponentially decaying tail of the chosen RT60, after a chosen
// delay, 10 dB below what the loudspeaker plays) on the microphone, with near-end speech of a
// second voice. The timeline: the far end alone until 12 s, both until 18 s, the near end
// alone until 24 s, the far end alone again to the end (the near end may start earlier, as
// in a call whose two sides begin at once). Used by the stage's tests and the
// echo benchmark, which also runs other cancellers over the same scenes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/meeting/echo/stage.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_core::meeting::echo::testing {

// Uniform noise in [-scale, scale), the same for the same seed.
[[nodiscard]] std::vector<float> uniform_noise(std::size_t n, std::uint32_t seed, float scale = 0.1f);

// espeak-ng's speech of `text` at 16 kHz.
[[nodiscard]] std::expected<std::vector<float>, std::string> espeak_speech(std::string_view text, std::string_view voice);
[[nodiscard]] std::expected<std::vector<float>, std::string> far_end_speech();
[[nodiscard]] std::expected<std::vector<float>, std::string> near_end_speech();

inline constexpr double kDoubleTalkAt = 12.0;
inline constexpr double kNearAloneAt = 18.0;
inline constexpr double kFarAgainAt = 24.0;
inline constexpr double kSceneSeconds = 30.0;

struct SceneConfig {
  int delay_ms = 80;
  double rt60_s = 0.3;
  // A change of the echo delay during the scene.
  int jump_to_ms = 0;
  double jump_at_s = 8.0;
  // The loudspeaker saturates (the reference stays clean).
  bool saturate = false;
  // White noise on the microphone, dBFS; none when absent.
  std::optional<double> noise_dbfs;
  // False: the far end plays, but nothing of it reaches the microphone.
  bool leak = true;
  // When the near end starts talking (it stops when the far end talks again).
  double near_at_s = kDoubleTalkAt;
};

struct EchoScene {
  std::vector<float> reference;  // what the system track carries
  std::vector<float> mic;        // echo + near + noise
  std::vector<float> echo;
  std::vector<float> near;
  std::vector<float> noise;
  SceneConfig config;
};

// Both voices at -20 dBFS while they speak.
[[nodiscard]] std::expected<EchoScene, std::string> make_echo_scene(const std::vector<float>& far, const std::vector<float>& near,
                                                                    const SceneConfig& config);

struct EchoScore {
  std::optional<double> erle_db;  // echo over output while the far end talks alone (after 4 s); none without a leak
  double double_talk_sdr_db = 0.0;  // near end and noise over what else the output holds, while both talk
  double taken_db = 0.0;            // near end's level over the output's where no echo is present
  double taken_first_half_s_db = 0.0;  // the same over the first half second the near end talks with no echo
  std::size_t latency_samples = 0;     // the output's delay behind the microphone, taken out before scoring
};

// `out` holds the canceller's output; a delay behind the microphone (up to 64 ms) is found and taken out.
[[nodiscard]] EchoScore score_echo_output(const EchoScene& scene, const std::vector<float>& out);

struct StageRun {
  std::vector<float> out;
  std::optional<double> lock_s;    // first time the applied lag sits on the echo's delay
  std::optional<double> follow_s;  // time after the jump until it sits on the new delay
  double thread_cpu_us_per_10ms = 0.0;  // the stage's whole work, on this thread
  trace::EchoStageTrace trace;
};

// The scene through a real echo stage in 10 ms blocks, both tracks on one clock.
[[nodiscard]] std::expected<StageRun, std::string> run_echo_stage(const EchoScene& scene);
// The same through a given stage (another build of the canceller's stages).
[[nodiscard]] std::expected<StageRun, std::string> run_echo_stage(const EchoScene& scene, EchoPair pair);

// This thread's CPU time in nanoseconds.
[[nodiscard]] std::uint64_t thread_cpu_ns();

}  // namespace velto_core::meeting::echo::testing
