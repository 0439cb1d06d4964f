#pragma once
// The settings part of the application state: the live settings under the settings lock,
// the session's write refusal and the configuration warning.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/config_file.hpp"

namespace velto_app_lib::settings {

// What the settings commands answer while the session refuses writes: for a newer build's
// file, and for settings that could not be read (the file, or the environment's overrides).
inline constexpr std::string_view kUpdateToChangeSettings = "Update Velto to change settings.";
inline constexpr std::string_view kUnreadableSettings =
    "Velto couldn't read your settings file, so it won't save over it this session. See the warning in Settings, "
    "then start Velto again.";
inline constexpr std::string_view kUnusableOverrides =
    "Velto couldn't apply the VELTO__ environment variables to your settings, so it won't save settings this "
    "session. Correct or remove them, then start Velto again.";

// The settings commands' answer for the session's refusal.
std::string_view refusal_text(const velto_core::config::WriteRefusal& refusal);

struct AppState {
  std::filesystem::path config_path;
  // Kept unchanged for the whole run.
  std::optional<velto_core::config::WriteRefusal> write_refusal;

  velto_base::sync::Mutex settings_lock;
  velto_core::config::AppConfig config VELTO_GUARDED_BY(settings_lock);

  // Taken before the settings lock by the own server's save and clear.
  velto_base::sync::Mutex own_server_key_lock;
  // A failed save could not put the previous own-server key back; its calls fail until a key is
  // saved again.
  bool own_server_key_lost VELTO_GUARDED_BY(own_server_key_lock) = false;

  mutable velto_base::sync::Mutex warning_lock;
  std::optional<std::string> config_warning VELTO_GUARDED_BY(warning_lock);
};

// Loads config.json of the data folder once, before any window exists; never writes it.
std::shared_ptr<AppState> app_state_init(const std::filesystem::path& app_data_dir);

// The settings lock for a change, or the user's refusal text when the session refuses writes.
[[nodiscard]] std::expected<std::unique_lock<velto_base::sync::Mutex>, std::string> settings_write_guard(AppState& state);
// Tells the lock analysis that the caller holds the settings lock that settings_write_guard
// handed back, which it cannot follow through the returned lock.
inline void settings_lock_held([[maybe_unused]] const AppState& state) VELTO_THREAD_ANNOTATION(assert_capability(state.settings_lock)) {}

// Saves the draft; on success clears the configuration warning. Call under the settings lock.
[[nodiscard]] std::expected<void, std::string> settings_persist(AppState& state, const velto_core::config::AppConfig& draft);

// One settings change: under the lock, copy the live record, change the copy, save it, and
// only when the save succeeded put it in place. Returns the new record or the user text.
[[nodiscard]] std::expected<velto_core::config::AppConfig, std::string> change_settings(
    AppState& state, const std::function<void(velto_core::config::AppConfig&)>& change);

// The same for a change that may refuse on what the copy holds: its sentence is the answer and
// nothing is saved.
[[nodiscard]] std::expected<velto_core::config::AppConfig, std::string> change_settings_checked(
    AppState& state, const std::function<std::expected<void, std::string>(velto_core::config::AppConfig&)>& change);

// Turns the onboarding's first-dictation row off once the user has dictated: writes the
// settings only while the row is still on. The write path's text when the write fails.
[[nodiscard]] std::expected<void, std::string> clear_first_dictation_row(AppState& state);

std::optional<std::string> config_warning_text(const AppState& state);
void dismiss_config_warning(AppState& state);

}  // namespace velto_app_lib::settings
