// The dictation keys on Wayland desktops run headless, through the program's own start-up: the
// desktop's keys are asked of the session and a person's keys press them. On sway the lines
// Settings shows, in sway's configuration, run `velto_app --dictate ...` (the program itself),
// which reaches the running Velto through its single-instance channel: the toggle and a key held
// to talk, pressed on a virtual keyboard. On KWin, KDE's global shortcuts, pressed through the
// remote-desktop portal's keyboard: a tap toggles, a hold dictates until it is let go. On GNOME
// (mutter), Settings' click writes the custom shortcuts, and their command, run as GNOME runs
// it, dictates. Only the microphone is a stand-in.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/testing/model_hub.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/audio/fake_host.hpp"
#include "velto_platform/desktop/single_instance.hpp"
#include "velto_platform/input/fake_input.hpp"
#include "velto_platform/input/portal_keyboard.hpp"
#include "velto_platform/input/wayland_input.hpp"
#include "velto_platform/testing/private_wayland.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace desk = velto_platform::desktop;
namespace hk = velto_platform::hotkeys;
using velto_platform::testing::Compositor;
using velto_platform::testing::eventually;
using velto_platform::testing::PrivateWayland;
using namespace std::chrono_literals;

// A microphone that hears a steady tone.
std::shared_ptr<velto_platform::audio::FakeHost> microphone() {
  auto host = std::make_shared<velto_platform::audio::FakeHost>();
  velto_platform::audio::FakeDeviceSpec mic;
  mic.id = "mic-1";
  mic.name = "Test Mic";
  host->add_device(mic);
  host->set_default(velto_platform::audio::Direction::Input, "mic-1");
  std::vector<float> tone(480);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * static_cast<float>(std::sin(6.283185307 * 440.0 * static_cast<double>(i) / 48000.0));
  velto_platform::audio::FakeScript script;
  script.events.push_back(velto_platform::audio::fake_f32(tone));
  script.repeat = true;
  script.interval = 10ms;
  host->set_script("mic-1", script);
  return host;
}

struct WaylandKeys : ::testing::Test {
  std::unique_ptr<PrivateWayland> session;
  std::unique_ptr<::velto_app_lib::testing::ModelHub, ::velto_app_lib::testing::ModelHubDeleter> hub;
  std::unique_ptr<::velto_app_lib::testing::FakeApp> fx;
  std::unique_ptr<desk::InstanceListener> listener;
  GDBusConnection* shared_bus = nullptr;

  WaylandKeys() : fx(std::make_unique<::velto_app_lib::testing::FakeApp>()) {
    // The program the desktop's settings are given is the program itself.
    std::filesystem::create_directories(fx->app->paths().program.parent_path());
    std::filesystem::create_symlink(VELTO_APP_PATH, fx->app->paths().program);
  }

  // The desktop, and Velto started over its keys as the program starts (true when it is up).
  bool start(Compositor kind, std::string sway_config = {}) {
    session = std::make_unique<PrivateWayland>(kind, velto_platform::testing::WaylandSessionOptions{1280, 800, std::move(sway_config)});
    if (!session->up()) return false;
    session->enter();
    // GLib's shared connection (GNOME's settings are written through it) ends the program when
    // its bus goes, as a session's end does: this desktop ends before the test program.
    shared_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (shared_bus) g_dbus_connection_set_exit_on_close(shared_bus, FALSE);
    hub = ::velto_app_lib::testing::make_model_hub();
    ::velto_app_lib::testing::serve_shipped_models(*hub);
    auto& app = *fx->app;
    app.states().settings = settings::app_state_init(*app.paths().data_dir);
    {
      auto st = app.states().settings;
      velto_base::sync::LockGuard lock(st->settings_lock);
      st->config.cleanup_mode = velto_core::config::CleanupMode::Off;
      st->config.telemetry_enabled = false;
      st->config.vad_auto_stop_enabled = false;
      st->config.hold_to_talk_key = velto_core::config::HoldToTalkKey::RightCtrl;
    }
    auto platform = machine::linux_machine(microphone(), nullptr, nullptr);
    install_session_keys(*platform);
    platform->injector = std::make_shared<velto_core::inject::TextInjector>(std::make_shared<velto_platform::input::FakeClipboard>(),
                                                                           std::make_shared<velto_platform::input::FakeKeyboard>());
    // Into the machine the application holds (its states keep their first value).
    *app.states().machine.get() = std::move(*platform);
    EXPECT_TRUE(startup::setup_hook(app));
    // Later launches, as the program takes them.
    auto dir = desk::instance_dir("ai.velto.app");
    EXPECT_TRUE(dir) << (dir ? "" : dir.error());
    if (!dir) return false;
    auto claim = desk::claim_single_instance(*dir, {});
    EXPECT_TRUE(claim && std::holds_alternative<std::unique_ptr<desk::InstanceListener>>(*claim));
    if (!claim) return false;
    listener = std::move(std::get<std::unique_ptr<desk::InstanceListener>>(*claim));
    startup::serve_later_launches(app, *listener);
    return true;
  }
  // The dictation in flight has stored its outcome and let the microphone go.
  bool settled() {
    return eventually(
        [&] {
          fx->desk.shell->run_posted();
          return !fx->app->states().services->dictation_active() && fx->app->process().capture->in_flight.load() == 0;
        },
        30s);
  }
  void TearDown() override {
    listener.reset();
    if (fx && fx->app->states().services) (void)settled();
    fx.reset();
    hub.reset();
    session.reset();
    if (shared_bus) g_object_unref(shared_bus);
  }

  // The stages of the "dictation-state" events so far, running what the listener posted.
  std::vector<std::string> stages() {
    fx->desk.shell->run_posted();
    std::vector<std::string> out;
    velto_base::sync::LockGuard lock(fx->desk.shell->mutex);
    for (const auto& [event, payload] : fx->desk.shell->emitted) {
      if (event != "dictation-state") continue;
      const auto start = payload.find(R"("stage":")") + 9;
      out.push_back(payload.substr(start, payload.find('"', start) - start));
    }
    return out;
  }
  std::size_t count(const std::string& stage) { return std::ranges::count(stages(), stage); }
  bool reaches(const std::string& stage, std::size_t times) {
    return eventually([&] { return count(stage) >= times; }, 20s);
  }
  DesktopKeysView view() { return desktop_keys_view(*fx->app); }
};

// A suite a desktop, each in a process of its own (cmake/long_test_suites.txt): GLib keeps a
// process's session bus (dconf's) once it has one, and each desktop has its own bus.
struct SwayKeys : WaylandKeys {};
struct KdeKeys : WaylandKeys {};
struct GnomeKeys : WaylandKeys {};

// The lines Settings shows for sway, bound in its configuration, pressed on a virtual keyboard:
// the chord toggles; Right Ctrl held dictates until it comes up.
TEST_F(SwayKeys, TheLinesSettingsShowsToggleAndHold) {
  const CommandKeys keys{"control+shift+Space", "alt+shift+KeyM", velto_core::config::HoldToTalkKey::RightCtrl};
  const auto lines = desktop_commands(hk::CommandSettings::Sway, fx->app->paths().program, keys);
  std::string config;
  for (const auto& c : lines) {
    for (const auto& line : c.lines) config += line + "\n";
  }
  if (!start(Compositor::Sway, config)) GTEST_SKIP() << session->why_not();
  const auto v = view();
  EXPECT_EQ(v.service, DesktopKeysService::Commands);
  EXPECT_EQ(v.where, CommandsWhere::Sway);
  ASSERT_EQ(v.commands.size(), lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(v.commands[i].lines, lines[i].lines);
  auto keyboard = velto_platform::input::open_wayland_keyboard();
  ASSERT_TRUE(keyboard) << keyboard.error();
  auto& k = **keyboard;

  auto tap_chord = [&] {
    for (auto c : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}) ASSERT_TRUE(k.key_code(c, true));
    for (auto c : {KEY_SPACE, KEY_LEFTSHIFT, KEY_LEFTCTRL}) ASSERT_TRUE(k.key_code(c, false));
  };
  // Home says the keys need sway's lines until a command from them arrives.
  const auto home = keys_attention(*fx->app);
  ASSERT_TRUE(home);
  EXPECT_TRUE(home->starts_with("Sway gives programs no global shortcuts")) << *home;
  tap_chord();
  ASSERT_TRUE(reaches("recording", 1)) << session->log();
  EXPECT_FALSE(keys_attention(*fx->app));
  std::this_thread::sleep_for(400ms);
  tap_chord();
  ASSERT_TRUE(reaches("transcribing", 1)) << session->log();

  // Held: still recording while down, stopped once up.
  ASSERT_TRUE(settled());
  ASSERT_TRUE(k.key_code(KEY_RIGHTCTRL, true));
  ASSERT_TRUE(reaches("recording", 2)) << session->log();
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(count("transcribing"), 1u);
  ASSERT_TRUE(k.key_code(KEY_RIGHTCTRL, false));
  ASSERT_TRUE(reaches("transcribing", 2)) << session->log();
}

// KDE's global shortcuts, registered at start-up, pressed as a person presses them: a tap starts
// and a second tap stops; a press held half a second or more stops when it is let go.
TEST_F(KdeKeys, TheShortcutsToggleAndHold) {
  if (!start(Compositor::Kwin)) GTEST_SKIP() << session->why_not();
  // KDE binds the keys itself: Home has nothing to say of them.
  EXPECT_FALSE(keys_attention(*fx->app));
  const auto v = view();
  ASSERT_EQ(v.service, DesktopKeysService::Kde);
  ASSERT_FALSE(v.triggers.empty());
  EXPECT_EQ(v.triggers.front().trigger, "Ctrl+Shift+Space");
  auto offer = velto_platform::input::probe_remote_desktop_portal();
  ASSERT_TRUE(offer);
  auto k = velto_platform::input::open_portal_keyboard(*offer, {session->root() / "token", 2000ms});
  ASSERT_FALSE(velto_platform::input::portal_keyboard_ready(*k, 20s));

  auto chord = [&](std::chrono::milliseconds hold) {
    for (auto c : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}) ASSERT_TRUE(k->key_code(c, true));
    std::this_thread::sleep_for(hold);
    for (auto c : {KEY_SPACE, KEY_LEFTSHIFT, KEY_LEFTCTRL}) ASSERT_TRUE(k->key_code(c, false));
  };
  chord(50ms);
  ASSERT_TRUE(reaches("recording", 1)) << session->log();
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count("transcribing"), 0u);
  chord(50ms);
  ASSERT_TRUE(reaches("transcribing", 1));

  ASSERT_TRUE(settled());
  for (auto c : {KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_SPACE}) ASSERT_TRUE(k->key_code(c, true));
  ASSERT_TRUE(reaches("recording", 2));
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(count("transcribing"), 1u);
  for (auto c : {KEY_SPACE, KEY_LEFTSHIFT, KEY_LEFTCTRL}) ASSERT_TRUE(k->key_code(c, false));
  ASSERT_TRUE(reaches("transcribing", 2));
}

// GNOME: no shortcut service, so Settings adds Velto's commands to GNOME's custom shortcuts on
// the user's click; what GNOME keeps is the command, and the command, run as GNOME runs it,
// toggles dictation in the running Velto.
TEST_F(GnomeKeys, TheCustomShortcutsAreWrittenAndTheirCommandDictates) {
  if (!start(Compositor::Mutter)) GTEST_SKIP() << session->why_not();
  auto v = view();
  ASSERT_EQ(v.service, DesktopKeysService::Commands);
  ASSERT_EQ(v.where, CommandsWhere::Gnome);
  EXPECT_FALSE(v.gnome_shortcuts_added);
  const auto commands = startup::application_commands();
  // A settings store that cannot save (its folder a file): the values are set, then taken back
  // when the commit fails, and the click says so rather than that they were added.
  const auto store = session->home() / ".config" / "dconf";
  const auto aside = session->home() / ".config" / "dconf.aside";
  std::filesystem::create_directories(store);
  std::filesystem::rename(store, aside);
  std::ofstream(store) << "not a folder";
  auto refused = commands.run(*fx->app, "add_gnome_shortcuts", *velto_base::json::parse("null"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("did not keep Velto's shortcuts"), std::string::npos) << refused.error();
  EXPECT_FALSE(view().gnome_shortcuts_added);
  std::filesystem::remove(store);
  std::filesystem::rename(aside, store);

  auto added = commands.run(*fx->app, "add_gnome_shortcuts", *velto_base::json::parse("null"));
  ASSERT_TRUE(added) << added.error();
  EXPECT_TRUE(view().gnome_shortcuts_added);

  // What GNOME's settings now hold, read as GNOME's settings daemon reads them.
  const std::string folder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/velto-dictate/";
  auto listed = session->run({"gsettings", "get", "org.gnome.settings-daemon.plugins.media-keys", "custom-keybindings"});
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->find(folder), std::string::npos) << *listed;
  auto read = [&](const char* key) {
    auto out = session->run({"gsettings", "get", "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding:" + folder, key});
    return out ? *out : std::string();
  };
  EXPECT_EQ(read("binding"), "'<Shift><Control>space'\n");
  EXPECT_EQ(read("name"), "'Velto: start and stop dictation'\n");
  // GNOME's settings daemon splits the kept command as a shell would and runs it.
  std::string kept = read("command");
  ASSERT_GE(kept.size(), 3u) << kept;
  gchar* unquoted = g_shell_unquote(kept.substr(0, kept.rfind('\n')).c_str(), nullptr);
  ASSERT_TRUE(unquoted) << kept;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(unquoted, nullptr, &argv, nullptr)) << unquoted;
  std::vector<std::string> run(argv, argv + g_strv_length(argv));
  g_strfreev(argv);
  g_free(unquoted);
  EXPECT_EQ(run, (std::vector<std::string>{fx->app->paths().program.string(), "--dictate", "toggle"}));
  for (const char* stage : {"recording", "transcribing"}) {
    ASSERT_TRUE(session->run(run));
    ASSERT_TRUE(reaches(stage, 1)) << stage;
    std::this_thread::sleep_for(400ms);
  }
}

}  // namespace
}  // namespace velto_app_lib::dictation
