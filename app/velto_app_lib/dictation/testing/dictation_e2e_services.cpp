// The end-to-end dictation test's and benchmark's services (dictation_e2e_test_support.hpp): the
// settings of a plain dictation and the real machine's dictation services.
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/input/x11_input.hpp"
// Last: the X headers' macros would break the headers above.
#include "velto_app_lib/dictation/testing/dictation_e2e_test_support.hpp"

namespace velto_app_lib::dictation::e2e {

void plain_dictation_settings(shell::App& app, std::optional<velto_core::config::HoldToTalkKey> hold) {
  app.states().settings = settings::app_state_init(app.paths().data_dir.value());
  auto st = app.states().settings;
  velto_base::sync::LockGuard lock(st->settings_lock);
  st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
  st->config.telemetry_enabled = false;
  st->config.vad_auto_stop_enabled = false;
  st->config.hold_to_talk_key = hold;
}

std::optional<std::string> use_real_dictation_services(shell::App& app, const std::string& pulse_server) {
  auto platform = app.states().machine.get();
  auto fake_keys = platform->shortcuts;
  *platform = *machine::linux_machine(velto_platform::audio::make_pulse_host(pulse_server), nullptr, nullptr);
  // The test's own X server, whatever session the test runs in; its only keyboard is XTest.
  velto_platform::hotkeys::ShortcutsOffer x11_offer;
  x11_offer.x11_session = true;
  velto_platform::hotkeys::DesktopShortcutsOptions options;
  options.xtest_is_keyboard = true;
  install_session_keys(*platform, x11_offer, options);
  if (!platform->shortcuts) platform->shortcuts = fake_keys;
  auto clipboard = velto_platform::input::open_x11_clipboard();
  if (!clipboard) return clipboard.error();
  auto keyboard = velto_platform::input::open_x11_keyboard();
  if (!keyboard) return keyboard.error();
  platform->injector = std::make_shared<velto_core::inject::TextInjector>(*clipboard, *keyboard);
  return std::nullopt;
}

}  // namespace velto_app_lib::dictation::e2e
