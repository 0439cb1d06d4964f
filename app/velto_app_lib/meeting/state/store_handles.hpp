#pragma once
// The meeting and speaker stores as every meeting command reaches them: opened on first use under
// the meeting state's lock, cached there and handed out as shared handles.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/meeting/state/meeting_state.hpp"

namespace velto_app_lib::meeting {

inline constexpr const char* kRemovingData = "Velto is removing your data.";

using MeetingStoreHandle = std::shared_ptr<velto_core::meeting::store::MeetingStore>;
using SpeakerStoreHandle = std::shared_ptr<velto_core::speaker::store::SpeakerStore>;

// The folder meetings.redb and speakers.redb lie in.
[[nodiscard]] std::expected<std::filesystem::path, std::string> meetings_dir(shell::App& app);

// Callers must not hold `state.lock`: the open holds it, file work included, so two commands
// never open one file twice.
[[nodiscard]] std::expected<MeetingStoreHandle, std::string> open_meeting_store(MeetingState& state, shell::App& app);
[[nodiscard]] std::expected<SpeakerStoreHandle, std::string> open_speaker_store(MeetingState& state, shell::App& app);

// The id of the meeting now starting or recording, if any.
std::optional<std::string> live_meeting_id(MeetingState& state);

// "This meeting is still starting. Try again in a moment." for the live meeting's id, else
// "That meeting is no longer here.".
std::string missing_meeting_message(MeetingState& state, std::string_view meeting_id);

}  // namespace velto_app_lib::meeting
