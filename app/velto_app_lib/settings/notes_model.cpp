/*
 * Decides what would write the meeting notes and turns a dead end into a sentence and the page
 * that fixes it. notes_model_status asks the notes route first; a cloud, own-server or refused
 * route answers at once, and only a route of None goes on to the on-device checks: memory, a local
 * server, the profile's model, its files. The first check that fails sets the status.
 * notes_blocker then works from that status alone and looks nothing up itself.
 */
#include "velto_app_lib/settings/notes_model.hpp"

#include <fmt/format.h>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/included_models.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/settings/notes_route.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_core/llm/local_model_files.hpp"

namespace velto_app_lib::settings {

NotesModelStatus notes_model_status(shell::App& app, const velto_core::keystore::KeyStore& keys,
                                    std::optional<std::uint64_t> total_memory_bytes) {
  // Without settings there is no route to ask, so the on-device checks decide alone.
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
  // The on-device model.
  constexpr std::uint64_t kGiB = 1ull << 30;
  // An unknown memory size skips this check. The division rounds down: 7.5 GiB is under the limit
  // and is reported as "7", while exactly 8 GiB passes.
  if (total_memory_bytes && *total_memory_bytes < 8 * kGiB) {
    return {NotesModelKind::TooLittleMemory, std::to_string(*total_memory_bytes / kGiB)};
  }
  // Only a local model server runs it: the user's own llama-server, or one beside the program.
  if (!find_local_server_runtime(app.paths().program.parent_path())) return {NotesModelKind::NoLocalServer, std::nullopt};
  // A missing profile cell, or one without a value, falls back to the model of the Base level.
  const auto* cell = app.states().local_profile.get();
  const auto profile = cell ? cell->get() : std::nullopt;
  const auto* model = notes_model_of(profile ? profile->level : velto_core::trace::LocalProfileLevel::Base);
  if (!model) return {NotesModelKind::NoLocalServer, std::nullopt};
  if (!velto_core::llm::is_local_model_installed(*model)) return {NotesModelKind::LocalMissing, std::nullopt, model};
  return {NotesModelKind::LocalReady, std::nullopt, model};
}

std::optional<NotesBlocker> notes_blocker(const NotesModelStatus& status) {
  using records::AppPage;
  switch (status.kind) {
    case NotesModelKind::LocalReady:
    case NotesModelKind::Remote: return std::nullopt;
    case NotesModelKind::LocalMissing:
      return NotesBlocker{"The on-device model for meeting notes has not been downloaded.", AppPage::SettingsModels};
    case NotesModelKind::NoLocalServer:
      return NotesBlocker{"Meeting notes are set to be written on this computer, which has no on-device model server to write "
                          "them. They can use your cleanup provider instead.",
                          AppPage::MeetingsSettings};
    case NotesModelKind::TooLittleMemory:
      return NotesBlocker{fmt::format("This computer has {} GB of memory, too little for the on-device notes model. Meeting notes "
                                      "can use your cleanup provider instead.",
                                      status.detail.value_or("0")),
                          AppPage::MeetingsSettings};
    // The status carries the refusal as its code string, so the comparison must match
    // notes_route_refusal_code letter for letter; any other detail, or none, reads as the missing
    // key.
    case NotesModelKind::Refused:
      // The route's own refusal, as a sentence.
      return NotesBlocker{notes_refusal_sentence(status.detail == "own_server_context_unknown" ? NotesRouteRefusal::OwnServerContextUnknown
                                                                                                : NotesRouteRefusal::HostedKeyMissing),
                          AppPage::MeetingsSettings};
  }
  return std::nullopt;
}

}  // namespace velto_app_lib::settings
