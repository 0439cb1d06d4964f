#pragma once
// What start-up asks of the settings side. The local profile and the included model downloads
// have nothing to do in this build yet; here they start and end at once.
#include <expected>
#include <string>

#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::settings {

struct AppState;

struct IncludedDownloadsState {
  velto_base::sync::Mutex lock;
  bool started VELTO_GUARDED_BY(lock) = false;
};

void local_profile_thread(shell::App& app);
void start_included_downloads(shell::App& app);
std::string meeting_shortcut_setting(AppState& state);
// Refused when empty or equal to the dictation, Markdown or re-paste shortcut.
[[nodiscard]] std::expected<std::string, std::string> validate_meeting_shortcut(const std::string& shortcut, AppState& state);

}  // namespace velto_app_lib::settings
