#include "velto_app_lib/settings/notes_model.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::settings {

NotesModelStatus cloud_key_status(shell::App& app, const velto_core::keystore::KeyStore& keys,
                                  std::optional<std::uint64_t> total_memory_bytes) {
  if (auto state = app.states().settings) {
    const auto route = live_notes_route(*state, &keys);
    switch (route.kind) {
      case NotesProviderRoute::Kind::Cloud:
        return {NotesModelKind::Remote, std::string(hosted_provider_name(route.provider))};
      case NotesProviderRoute::Kind::OwnServer: return {NotesModelKind::Remote, "own_server"};
      case NotesProviderRoute::Kind::Refused:
        return {NotesModelKind::Refused, std::string(notes_route_refusal_code(route.refusal))};
      case NotesProviderRoute::Kind::None: break;
    }
  }
  // The local notes model.
  constexpr std::uint64_t kGiB = 1ull << 30;
  if (total_memory_bytes && *total_memory_bytes < 8 * kGiB) {
    return {NotesModelKind::TooLittleMemory, std::to_string(*total_memory_bytes / kGiB)};
  }
  // No local profile is classified in this build: its default offers no notes model.
  return {NotesModelKind::LocalMissing, std::nullopt};
}

}  // namespace velto_app_lib::settings
