#pragma once
// For the end-to-end dictation test and benchmark only: the desktop of dictation_e2e_desktop.hpp
// and the application's dictation side on the real services.
#include "velto_app_lib/hotkey/desktop_keys.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/input/x11_input.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

// Last: the X headers' macros.
#include "velto_app_lib/hotkey/dictation_e2e_desktop.hpp"

extern char** environ;

namespace velto_app_lib::hotkey::e2e {

// Settings of a dictation with nothing around it: no cleanup call, no telemetry, no countdown.
inline void plain_dictation_settings(shell::App& app, std::optional<velto_core::config::HoldToTalkKey> hold) {
  app.manage(settings::app_state_init(app.paths().data_dir.value()));
  auto st = app.state<settings::AppState>();
  std::lock_guard lock(st->settings_lock);
  st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
  st->config.telemetry_enabled = false;
  st->config.vad_auto_stop_enabled = false;
  st->config.hold_to_talk_key = hold;
}

// Puts the real machine's dictation services in place of the fake application's: the private
// PulseAudio daemon, the private X server's keys (its XTest keys count as typed), clipboard and
// keyboard. The shortcuts stay the fake ones when the X server's cannot be had. An error text,
// or nothing.
[[nodiscard]] inline std::optional<std::string> use_real_dictation_services(shell::App& app, const std::string& pulse_server) {
  auto platform = app.state<DictationPlatform>();
  auto fake_keys = platform->shortcuts;
  *platform = *linux_dictation_platform(velto_platform::audio::make_pulse_host(pulse_server), nullptr, nullptr);
  install_desktop_keys(*platform, DesktopKeyOptions{std::string(), /*xtest_is_keyboard=*/true, /*ignore_wayland=*/true});
  if (!platform->shortcuts) platform->shortcuts = fake_keys;
  auto clipboard = velto_platform::input::open_x11_clipboard();
  if (!clipboard) return clipboard.error();
  auto keyboard = velto_platform::input::open_x11_keyboard();
  if (!keyboard) return keyboard.error();
  platform->injector = std::make_shared<velto_core::inject::TextInjector>(*clipboard, *keyboard);
  return std::nullopt;
}

}  // namespace velto_app_lib::hotkey::e2e
