#include "velto_app_lib/settings/startup_services.hpp"

#include <chrono>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/hotkey/maintenance.hpp"
#include "velto_app_lib/hotkey/prewarm.hpp"
#include "velto_app_lib/shell/states.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::settings {

void local_profile_thread(shell::App&) {}
namespace {

// Whether the check must wait: it measures the machine, so it wants a quiet moment.
bool speed_check_waits(shell::App& app) {
  std::shared_ptr<std::atomic<bool>> wipe;
  if (auto h = app.states().hotkeys.get()) wipe = h->wipe_in_progress;
  return hotkey::background_work_busy(app, wipe);
}

void run_speed_check(shell::App& app) {
  auto hotkeys = app.states().hotkeys.get();
  if (!hotkeys) return;
  auto& service = *hotkeys->local_cleanup_service;
  auto entry = service.chosen_model ? service.chosen_model() : std::nullopt;
  if (!entry) return;
  if (auto r = hotkey::ensure_local_cleanup_runtime(service, *entry); !r) {
    velto_base::logging::debug("velto_app::speed_check", "the local cleanup runtime could not be resolved",
                               {{"reason", velto_core::llm::local_runtime::failure_kind_name(r.error())}});
  }
}

}  // namespace

void speed_check_thread(shell::App& app, const std::function<void()>& pause) {
  // An exiting program has no quiet moment.
  for (;;) {
    if (shell::app_exiting().load()) return;
    if (!speed_check_waits(app)) break;
    pause();
  }
  run_speed_check(app);
}

void start_speed_check(shell::App& app) {
  auto started = std::make_shared<bool>(false);  // only its own ticks touch it, one at a time
  app.runtime().repeat("speed check", [&app, started]() -> std::chrono::milliseconds {
    constexpr auto kNever = std::chrono::hours(24 * 365);
    if (*started || shell::app_exiting().load()) return kNever;
    if (speed_check_waits(app)) return std::chrono::seconds(1);
    *started = true;
    app.runtime().spawn_blocking("speed check", [&app] { run_speed_check(app); });
    return kNever;
  });
}

void start_included_downloads(shell::App& app) {
  auto state = app.states().included_downloads;
  if (!state) return;
  std::lock_guard lock(state->lock);
  state->started = true;
}

void emit_settings_changed(shell::App& app) {
  app.emit("settings-changed", "null");
  attention::refresh_attention(app);
}

std::string meeting_shortcut_setting(AppState& state) {
  std::lock_guard lock(state.settings_lock);
  return state.config.meeting_shortcut;
}

std::expected<std::string, std::string> validate_meeting_shortcut(const std::string& shortcut, AppState& state) {
  if (shortcut.find_first_not_of(" \t") == std::string::npos) return std::unexpected(std::string("Enter a shortcut."));
  std::lock_guard lock(state.settings_lock);
  const auto& c = state.config;
  if (shortcut == c.dictate_shortcut) return std::unexpected(std::string("That shortcut already dictates."));
  if (c.markdown_enabled && shortcut == c.markdown_shortcut) {
    return std::unexpected(std::string("That shortcut already cleans up to Markdown."));
  }
  if (c.repaste_shortcut && shortcut == *c.repaste_shortcut) {
    return std::unexpected(std::string("That shortcut already re-pastes."));
  }
  return shortcut;
}

}  // namespace velto_app_lib::settings
