#include "velto_app_lib/hotkey/hotkey_state.hpp"

#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::hotkey {

std::expected<std::shared_ptr<HotkeyState>, std::string> HotkeyState::init(shell::App&) {
  auto state = std::make_shared<HotkeyState>();
  state->trace_sink = std::make_shared<velto_core::telemetry::TracingTraceSink>();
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
