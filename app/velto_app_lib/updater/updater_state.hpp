#pragma once
// The updater as the shell uses it: the state file updater-state.json (its lock is the
// application's), the status event, the what's-new page. This build checks for no updates.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::updater {

struct UpdaterState {
  std::optional<std::string> reopen_whats_new;
  friend bool operator==(const UpdaterState&, const UpdaterState&) = default;
};

inline constexpr const char* kUpdaterStateFile = "updater-state.json";

UpdaterState read_updater_state(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_updater_state(const std::filesystem::path& path, const UpdaterState& state);
UpdaterState load_updater_state(shell::App& app);
void emit_updater_status(shell::App& app);
void open_whats_new(shell::App& app);
// The background update check and its notice (none in this build).
void announce_update(shell::App& app);

}  // namespace velto_app_lib::updater

VELTO_JSON_CODEC(velto_app_lib::updater::UpdaterState);
