#pragma once
// A far end heard back through a room: far-end speech on the system track, its echo (the
// room's impulse response after a chosen delay, 10 dB below what the loudspeaker plays) on the
// microphone, with near-end speech of a second voice. Rooms come in two families built apart:
// exponentially decaying noise after a direct path of a chosen direct-to-reverberant ratio, and
// a shoebox room by the image-source method. A scene runs in 30-s cycles: the far end alone
// until 12 s, both until 18 s, the near end alone until 24 s, the far end alone again to the
// end of the cycle (the near end may start earlier, as in a call whose two sides begin at
// once). Used by the stage's tests and the echo benchmark, which also runs other cancellers
// over the same scenes.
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

// Speech at 16 kHz: espeak-ng's, flite's and festival's of `text`, and recordings that Debian
// packages ship (Asterisk's prompts, 8 kHz speakers: `voice` is their folder, `names` the
// prompts, joined with short pauses).
[[nodiscard]] std::expected<std::vector<float>, std::string> espeak_speech(std::string_view text, std::string_view voice);
[[nodiscard]] std::expected<std::vector<float>, std::string> flite_speech(std::string_view text, std::string_view voice);
[[nodiscard]] std::expected<std::vector<float>, std::string> festival_speech(std::string_view text, std::string_view voice);
[[nodiscard]] std::expected<std::vector<float>, std::string> recorded_speech(std::string_view voice, const std::vector<std::string>& names);
// A sound of the desktop's sound theme (sound-theme-freedesktop), at 16 kHz: "phone-incoming-call",
// "alarm-clock-elapsed", "complete"...
[[nodiscard]] std::expected<std::vector<float>, std::string> desktop_sound(std::string_view name);
// espeak-ng's two voices, the ones the canceller is tuned on.
[[nodiscard]] std::expected<std::vector<float>, std::string> far_end_speech();
// The far end's text in its voice, each clause spoken apart and `pause_s` of silence after it:
// a far end that stops for longer than the filter reaches, as people do between sentences.
[[nodiscard]] std::expected<std::vector<float>, std::string> far_end_speech_with_pauses(double pause_s);
[[nodiscard]] std::expected<std::vector<float>, std::string> near_end_speech();

// Texts for voices beside espeak-ng's.
[[nodiscard]] std::string_view far_end_text();
[[nodiscard]] std::string_view near_end_text();

inline constexpr double kDoubleTalkAt = 12.0;
inline constexpr double kNearAloneAt = 18.0;
inline constexpr double kFarAgainAt = 24.0;
inline constexpr double kSceneSeconds = 30.0;

enum class RoomKind { Exponential, ImageSource };

struct SceneConfig {
  int delay_ms = 80;
  double rt60_s = 0.3;
  RoomKind room = RoomKind::Exponential;
  // The direct path's energy over the tail's; the image-source room comes near it by the
  // microphone's distance from the loudspeaker.
  double drr_db = 3.5218;
  std::uint32_t room_seed = 7;
  // A change of the echo delay during the scene.
  int jump_to_ms = 0;
  double jump_at_s = 8.0;
  // The loudspeaker saturates softly (the reference stays clean).
  bool saturate = false;
  // The microphone's clock runs this much fast against the loudspeaker's.
  double drift_ppm = 0.0;
  // White noise on the microphone, dBFS; none when absent.
  std::optional<double> noise_dbfs;
  // Babble at the near end (the RMS of a crowd of voices), dBFS; none when absent.
  std::optional<double> babble_dbfs;
  // False: the far end plays, but nothing of it reaches the microphone.
  bool leak = true;
  // When the near end starts talking in the first cycle (it stops when the far end talks again).
  double near_at_s = kDoubleTalkAt;
  int cycles = 1;
};

struct EchoScene {
  std::vector<float> reference;  // what the system track carries
  std::vector<float> mic;        // echo + near + noise
  std::vector<float> echo;
  std::vector<float> near;
  std::vector<float> noise;      // white noise and babble
  SceneConfig config;
  double drr_db = 0.0;           // the room's own, as built
};

// What the microphone hears of `played` through the scene's room: its response (scaled so that
// the echo is 10 dB below what the loudspeaker plays) after the scene's delay.
[[nodiscard]] std::vector<float> echo_through_room(const std::vector<float>& played, const SceneConfig& config);

// Both voices at -20 dBFS while they speak; `babble` is mixed in when the scene asks for it.
[[nodiscard]] std::expected<EchoScene, std::string> make_echo_scene(const std::vector<float>& far, const std::vector<float>& near,
                                                                    const SceneConfig& config, const std::vector<float>& babble = {});

struct ErleWindow {
  double at_s = 0.0;
  double erle_db = 0.0;
};

struct EchoScore {
  std::optional<double> erle_db;        // echo over what else the output holds while the far end talks alone (after 4 s); none without a leak
  std::optional<double> erle_after_2s_db;  // the same from 2 s on
  std::vector<ErleWindow> windows;      // the same over each 2 s of the far end talking alone
  std::optional<double> worst_window_db;  // the least of the windows after 2 s
  // Of what the output leaves from 2 s on, the share in frames where it is the microphone sample
  // for sample (the stage leaves it dry while the reference has been silent for half a second),
  // and the ERLE over the other frames.
  std::optional<double> left_dry_share;
  std::optional<double> erle_processed_after_2s_db;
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
