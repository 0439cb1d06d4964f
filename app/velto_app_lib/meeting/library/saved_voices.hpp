#pragma once
// The saved voices the speaker store keeps: listing them, one person's voiceprints, and the
// edits the user makes (rename, forget, delete one voiceprint, merge two people). Blocking.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/records/meeting_detail.hpp"

namespace velto_app_lib::meeting::library {

using meeting::MeetingState;

[[nodiscard]] std::expected<std::vector<records::SavedVoiceView>, std::string> list_saved_voices_blocking(MeetingState& state,
                                                                                                         shell::App& app);
[[nodiscard]] std::expected<records::SavedVoiceDetail, std::string> saved_voice_detail_blocking(MeetingState& state, shell::App& app,
                                                                                               std::string_view person_id);

enum class SavedVoiceEdit : std::uint8_t { Rename, Forget, DeleteVoiceprint, Merge };
// `text` is the new name (Rename) or the person merged into (Merge); `voiceprint` for
// DeleteVoiceprint.
[[nodiscard]] std::expected<void, std::string> edit_saved_voice(MeetingState& state, shell::App& app, SavedVoiceEdit edit,
                                                                std::string_view person_id, std::string_view text = {},
                                                                std::uint32_t voiceprint = 0);

}  // namespace velto_app_lib::meeting::library
