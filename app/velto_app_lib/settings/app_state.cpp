/*
 * Loads the settings once into a shared AppState and routes later changes through one sequence:
 * take the write guard, edit a copy, save it, then replace the live record. The write refusal
 * found at load time stops that sequence before the lock is taken. The settings lock covers the
 * live record and the saving, while the warning has a lock of its own, taken inside the settings
 * lock when a save clears it.
 */
#include "velto_app_lib/settings/app_state.hpp"

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings {

namespace cfg = velto_core::config;

std::shared_ptr<AppState> app_state_init(const std::filesystem::path& app_data_dir) {
  auto state = std::make_shared<AppState>();
  state->config_path = app_data_dir / "config.json";
  cfg::LoadedConfig loaded = cfg::load_config(state->config_path);
  // Set before the state is handed out, because settings_write_guard later reads it without a
  // lock.
  state->write_refusal = loaded.write_refusal;
  // Nobody else sees the state yet; the locks are taken for the analysis.
  {
    velto_base::sync::LockGuard lock(state->settings_lock);
    state->config = std::move(loaded.config);
  }
  velto_base::sync::LockGuard lock(state->warning_lock);
  state->config_warning = std::move(loaded.warning);
  return state;
}

// Tells apart three cases: a newer file, an unreadable file, and any other source, which is
// answered as unusable overrides. The stored reason is not part of the text; settings_write_guard
// logs it.
std::string_view refusal_text(const cfg::WriteRefusal& refusal) {
  if (std::holds_alternative<cfg::ConfigTooNew>(refusal)) return kUpdateToChangeSettings;
  return std::get<cfg::ConfigUnusable>(refusal).source == cfg::ConfigUnusable::Source::File ? kUnreadableSettings
                                                                                             : kUnusableOverrides;
}

std::expected<std::unique_lock<velto_base::sync::Mutex>, std::string> settings_write_guard(AppState& state) {
  if (state.write_refusal) {
    if (const auto* too_new = std::get_if<cfg::ConfigTooNew>(&*state.write_refusal)) {
      velto_base::logging::warn("velto_app::settings",
                                "refused a settings write: this session loaded defaults because the on-disk config is "
                                "from a newer build, and must not persist them over it",
                                {{"err", fmt::format("config version {} is newer than this build supports (max {}); this "
                                                     "looks like an older build running against a newer config, not a "
                                                     "corrupt file",
                                                     too_new->found_version, too_new->max_version)}});
    } else {
      velto_base::logging::warn("velto_app::settings",
                                "refused a settings write: this session could not read the settings, and must not "
                                "persist its stand-ins over them",
                                {{"reason", std::get<cfg::ConfigUnusable>(*state.write_refusal).reason}});
    }
    return std::unexpected(std::string(refusal_text(*state.write_refusal)));
  }
  // The lock travels inside the result, so the caller holds it for as long as it keeps that value;
  // dropping the result releases it.
  return std::unique_lock<velto_base::sync::Mutex>(state.settings_lock);
}

std::expected<void, std::string> settings_persist(AppState& state, const cfg::AppConfig& draft) {
  // The refusal is passed on here too, so a caller that skipped settings_write_guard is still
  // refused.
  auto saved = cfg::save_config(state.config_path, draft, state.write_refusal);
  if (!saved) {
    if (state.write_refusal) return std::unexpected(std::string(refusal_text(*state.write_refusal)));
    return std::unexpected(saved.error().message());
  }
  // This takes the warning lock while the caller holds the settings lock. Code that holds the
  // warning lock must therefore not ask for the settings lock, or two threads could wait for each
  // other.
  dismiss_config_warning(state);
  return {};
}

std::expected<cfg::AppConfig, std::string> change_settings(AppState& state,
                                                           const std::function<void(cfg::AppConfig&)>& change) {
  auto lock = settings_write_guard(state);
  if (!lock) return std::unexpected(lock.error());
  settings_lock_held(state);
  cfg::AppConfig draft = state.config;
  // Runs under the settings lock, so the callback must not call anything that takes that lock,
  // such as clear_first_dictation_row. If it throws, only the draft is lost.
  change(draft);
  if (auto persisted = settings_persist(state, draft); !persisted) return std::unexpected(persisted.error());
  // Replaced only after the save: a failed write leaves memory as it was before the change.
  state.config = draft;
  return draft;
}

std::expected<cfg::AppConfig, std::string> change_settings_checked(
    AppState& state, const std::function<std::expected<void, std::string>(cfg::AppConfig&)>& change) {
  auto lock = settings_write_guard(state);
  if (!lock) return std::unexpected(lock.error());
  settings_lock_held(state);
  cfg::AppConfig draft = state.config;
  // A refusing callback may already have edited the draft; returning here discards it, and the
  // configuration warning stays as well.
  if (auto ok = change(draft); !ok) return std::unexpected(ok.error());
  if (auto persisted = settings_persist(state, draft); !persisted) return std::unexpected(persisted.error());
  state.config = draft;
  return draft;
}

std::expected<void, std::string> clear_first_dictation_row(AppState& state) {
  {
    // The lock is released before change_settings takes it again. Another thread may clear the
    // flag in between, which costs one more save of the same value. With the flag already off,
    // even a session that refuses writes gets success.
    velto_base::sync::LockGuard lock(state.settings_lock);
    if (!state.config.first_dictation_pending) return {};
  }
  auto changed = change_settings(state, [](cfg::AppConfig& c) { c.first_dictation_pending = false; });
  if (!changed) return std::unexpected(changed.error());
  return {};
}

std::optional<std::string> config_warning_text(const AppState& state) {
  velto_base::sync::LockGuard lock(state.warning_lock);
  // Returns a copy made under the lock, so the caller can keep it after the warning is dismissed.
  return state.config_warning;
}

void dismiss_config_warning(AppState& state) {
  velto_base::sync::LockGuard lock(state.warning_lock);
  state.config_warning.reset();
}

}  // namespace velto_app_lib::settings
