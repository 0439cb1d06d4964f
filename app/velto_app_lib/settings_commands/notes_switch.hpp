#pragma once
// The interface's choice of which model writes meeting notes: the local one, the cleanup's cloud
// provider, or the own server; turned on only when the changed settings yield that route.
#include <cstdint>
#include <expected>
#include <string>

#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::settings_commands {

struct MeetingNotesSwitch {
  enum class Kind : std::uint8_t { Off, Cloud, OwnServer };
  Kind kind = Kind::Off;
  velto_core::config::CloudProvider provider = velto_core::config::CloudProvider::OpenAi;  // Cloud
  std::string base_url;                                                                 // OwnServer
  std::string model;                                                                    // OwnServer
};

// Accepted, or the sentence that says why the switch stays off.
[[nodiscard]] std::expected<void, std::string> meeting_notes_route_check(const MeetingNotesSwitch& choice,
                                                                         const settings::NotesProviderRoute& candidate,
                                                                         velto_core::config::CloudProvider provider);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::MeetingNotesSwitch);
