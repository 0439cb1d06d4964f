#pragma once
// The updater's record between runs, updater-state.json in the application data folder: the
// last check's outcome, the version on offer, what the user was told and has seen, and which
// What's new view to open after an update. Every change is a read-modify-write under the
// application's one lock for the file; plain reads take none (a write replaces the file by a
// rename, so a read sees the whole old or the whole new record).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::updater {

struct UpdaterState {
  std::optional<std::uint64_t> last_check_unix_secs;
  std::optional<std::string> last_check_error;
  std::optional<std::string> available_version;
  std::optional<std::string> available_notes;
  std::optional<std::string> notified_version;
  std::optional<std::uint64_t> notified_at_unix_secs;
  std::optional<std::string> reopen_whats_new;
  std::optional<std::string> seen_notes_version;
  friend bool operator==(const UpdaterState&, const UpdaterState&) = default;
};

inline constexpr const char* kUpdaterStateFile = "updater-state.json";

// The record read whole, or the default one when the file is missing, unreadable or wrong in
// any way.
UpdaterState read_updater_state(const std::filesystem::path& path);
// Reads the record from text under the same rules.
UpdaterState updater_state_from_text(std::string_view text);
// One compact line, every key present (null when absent).
std::string updater_state_text(const UpdaterState& state);
// Writes beside the file ("….json.tmp") and renames it over the file.
[[nodiscard]] std::expected<void, std::string> write_updater_state(const std::filesystem::path& path, const UpdaterState& state);

// The application's record, without the lock; the default one when there is no data folder.
UpdaterState load_updater_state(shell::App& app);
// Reads, changes a copy and writes it when it differs, all under the file's lock. A failed
// write is logged and the change is lost.
void modify_updater_state(shell::App& app, const std::function<void(UpdaterState&)>& change);
// Forgets the version on offer and its notes.
void clear_available_update(shell::App& app);
// Stores the version whose release notes the user has seen; never moves backwards.
void note_release_notes_seen(UpdaterState& state, const std::string& version);

// Builds the updater status and sends it to the tray and the pages ("updater-status-changed").
void emit_updater_status(shell::App& app);
// Shows the main window and asks it to open What's new.
void open_whats_new(shell::App& app);
// The background task of the daily check and the update notice; no notice while
// `recording_active` holds.
void announce_update(shell::App& app, std::function<bool()> recording_active);

}  // namespace velto_app_lib::updater

VELTO_JSON_CODEC(velto_app_lib::updater::UpdaterState);
