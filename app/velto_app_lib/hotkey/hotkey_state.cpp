#include "velto_app_lib/hotkey/hotkey_state.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/diagnostics.hpp"

namespace velto_app_lib::hotkey {

std::expected<std::shared_ptr<HotkeyState>, std::string> HotkeyState::init(shell::App& app) {
  auto settings = app.state<settings::AppState>();
  if (!settings) {
    return std::unexpected(
        std::string("app settings unavailable (should not happen -- AppState is managed before HotkeyState::init ever runs)"));
  }
  auto state = std::make_shared<HotkeyState>();
  state->trace_sink = shell::choose_trace_sink(app, *settings);
  return state;
}

bool take_level_monitor(shell::App& app) {
  auto state = app.state<LevelMonitorState>();
  if (!state) return false;
  std::lock_guard lock(state->lock);
  return std::exchange(state->running, false);
}

std::atomic<std::uint32_t>& live_capture_active() {
  static std::atomic<std::uint32_t> flag{0};
  return flag;
}

}  // namespace velto_app_lib::hotkey
