#include "velto_app_lib/settings/startup_services.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings {

std::string meeting_shortcut_setting(AppState& state) {
  velto_base::sync::LockGuard lock(state.settings_lock);
  return state.config.meeting_shortcut;
}

std::expected<std::string, std::string> validate_meeting_shortcut(const std::string& shortcut, AppState& state) {
  if (shortcut.find_first_not_of(" \t") == std::string::npos) return std::unexpected(std::string("Enter a shortcut."));
  velto_base::sync::LockGuard lock(state.settings_lock);
  if (shortcut == state.config.dictate_shortcut) return std::unexpected(std::string("That shortcut already dictates."));
  if (state.config.markdown_enabled && shortcut == state.config.markdown_shortcut) {
    return std::unexpected(std::string("That shortcut already cleans up to Markdown."));
  }
  if (state.config.repaste_shortcut && shortcut == *state.config.repaste_shortcut) {
    return std::unexpected(std::string("That shortcut already re-pastes."));
  }
  return shortcut;
}

}  // namespace velto_app_lib::settings
