#pragma once
// Where a meeting start gets its session from: the meeting speech model and a session
// configuration over the track workers. The program's source records from the audio host with
// the streaming model; tests hand in one over fake workers.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/capture/live_capture_shared.hpp"
#include "velto_core/capture/track_capture.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting {

inline constexpr const char* kSpeechModelMissing = "The meeting speech model isn't downloaded yet.";

// What the start has decided before the session is configured.
struct MeetingSessionInputs {
  std::string meeting_id;
  std::uint64_t started_at_unix_ms = 0;
  std::string description;
  std::optional<std::string> project;
  velto_core::trace::MeetingStartSource origin = velto_core::trace::MeetingStartSource::Window;
  std::optional<velto_core::meeting::store::MeetingInvite> invite;
  velto_core::meeting::store::MeetingStoreHandle store;
  std::filesystem::path speech_model;
  std::vector<velto_core::config::InputDeviceEntry> input_order;
  std::vector<velto_core::config::InputDeviceEntry> output_order;
  // Microphone first, then the system's output; the levels thread reads the other ends.
  std::array<velto_core::capture::LevelSender, 2> levels;
  // Where each track's capture notes the device it chose, in the same order.
  std::array<std::shared_ptr<velto_core::capture::ResolvedDeviceSlot>, 2> devices;
  std::function<bool()> dictation_probe;
};

struct MeetingSessionSource {
  // The speech model's folder, or why there is none (kSpeechModelMissing when not downloaded).
  std::function<std::expected<std::filesystem::path, std::string>()> speech_model;
  // The configuration, or why the session cannot be had this run.
  std::function<std::expected<velto_core::meeting::session::MeetingSessionConfig, std::string>(shell::App&, MeetingSessionInputs)> configure;
};

}  // namespace velto_app_lib::meeting
