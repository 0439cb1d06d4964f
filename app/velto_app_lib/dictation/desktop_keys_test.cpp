// The dictation side on desktops whose keys come from somewhere else than an X server, through
// the started driver: a shortcut service that watches no key alone (KDE's, the portal's), where
// the dictate shortcut also holds and Escape is taken only where it can be for a moment; a
// portal that answers after start-up; and the desktop's own settings, for which Settings shows
// the commands and adds them to GNOME's custom shortcuts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/rebind.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/trace_store.hpp"
#include "velto_platform/desktop/fake_custom_shortcuts.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace hk = velto_platform::hotkeys;
using testing::Rig;
using testing::spoken;
using testing::wait_for;
using namespace std::chrono_literals;

const hk::ShortcutFacts kKde{"KDE's global shortcuts", true, true, true, false, "whole chords only"};
const hk::ShortcutFacts kPortal{"the desktop's shortcut portal", true, false, true, false, "binds once"};

std::size_t history(Rig& rig) {
  auto recent = rig.services().trace_store->recent(10);
  return recent ? recent->size() : 0;
}
bool recording(Rig& rig) { return rig.fx.app->process().capture->in_flight.load() == 1; }
bool idle(Rig& rig) { return !rig.services().dictation_active() && rig.fx.app->process().capture->in_flight.load() == 0; }

// As a desktop whose shortcut service is `facts` and that watches no key alone.
void as_desktop(Rig& rig, hk::ShortcutService service, const hk::ShortcutFacts& facts) {
  rig.platform->shortcut_service = service;
  rig.platform->key_hooks = nullptr;
  rig.fx.shortcuts->set_facts(facts);
}

// Where no key is watched alone, the dictate shortcut held half a second or more dictates until
// it is let go; a shorter press toggles as everywhere.
TEST(DesktopKeys, TheDictateShortcutHoldsAsWellAsToggles) {
  Rig rig;
  as_desktop(rig, hk::ShortcutService::Kde, kKde);
  ASSERT_TRUE(rig.start());
  const auto chord = platform_chord(default_dictate_chord());
  auto& keys = *rig.fx.shortcuts;

  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(keys.press(chord, t0));
  ASSERT_TRUE(wait_for([&] { return recording(rig); }));
  ASSERT_TRUE(spoken(rig, 400ms));
  ASSERT_TRUE(keys.release(chord, t0 + kShortcutHeld));
  ASSERT_TRUE(wait_for([&] { return history(rig) == 1 && idle(rig); }));

  // A tap starts; the release that follows it at once does not stop; the next press does.
  const auto t1 = std::chrono::steady_clock::now();
  ASSERT_TRUE(keys.press(chord, t1));
  ASSERT_TRUE(wait_for([&] { return recording(rig); }));
  ASSERT_TRUE(keys.release(chord, t1 + 120ms));
  ASSERT_TRUE(spoken(rig, 400ms));
  EXPECT_TRUE(recording(rig));
  EXPECT_EQ(history(rig), 1u);
  const auto t2 = std::chrono::steady_clock::now();
  ASSERT_TRUE(keys.press(chord, t2) && keys.release(chord, t2 + 2s));
  ASSERT_TRUE(wait_for([&] { return history(rig) == 2 && idle(rig); }));

  // KDE can take Escape while a dictation records.
  ASSERT_TRUE(keys.press(chord, t2));
  ASSERT_TRUE(wait_for([&] { return keys.registered(platform_chord(cancel_chord())); }));
  ASSERT_TRUE(keys.press(platform_chord(cancel_chord())));
  ASSERT_TRUE(wait_for([&] { return idle(rig); }));
  EXPECT_FALSE(keys.registered(platform_chord(cancel_chord())));
}

// The portal binds once for all: Escape is not asked for at each recording, and no notice says
// it is missing (the warning does, once); the warning and the pane follow what the desktop
// answers after start-up.
TEST(DesktopKeys, APortalsLaterAnswerReachesTheWarningAndThePane) {
  Rig rig;
  as_desktop(rig, hk::ShortcutService::Portal, kPortal);
  {
    auto st = rig.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.hold_to_talk_key = velto_core::config::HoldToTalkKey::RightCtrl;
  }
  ASSERT_TRUE(rig.start());
  auto warnings = rig.fx.app->states().dictation_warnings.get();
  const auto before = warnings->shown_push_to_talk_warning();
  ASSERT_TRUE(before);
  EXPECT_NE(before->find("Escape does not cancel a recording here."), std::string::npos) << *before;
  EXPECT_NE(before->find("The hold-to-talk key (Right Ctrl) cannot be used"), std::string::npos) << *before;
  EXPECT_FALSE(active_keys(*rig.fx.app).hold_to_talk);

  const auto chord = platform_chord(default_dictate_chord());
  ASSERT_TRUE(rig.fx.shortcuts->press(chord) && rig.fx.shortcuts->release(chord));
  ASSERT_TRUE(wait_for([&] { return recording(rig); }));
  EXPECT_FALSE(rig.fx.shortcuts->registered(platform_chord(cancel_chord())));
  ASSERT_TRUE(rig.fx.shortcuts->press(chord) && rig.fx.shortcuts->release(chord));
  ASSERT_TRUE(wait_for([&] { return idle(rig); }));
  const auto titles = testing::titles_once_a_later_notice_shows(rig.fx);
  EXPECT_EQ(std::ranges::count(titles, std::string("Velto: cancel unavailable")), 0);

  auto view = settings_commands::settings_view(*rig.fx.app, *rig.fx.app->states().settings);
  EXPECT_EQ(view.desktop_keys.service, DesktopKeysService::Portal);
  ASSERT_EQ(view.desktop_keys.triggers.size(), 1u);
  EXPECT_EQ(view.desktop_keys.triggers[0].trigger, "Ctrl+Shift+Space");
  EXPECT_TRUE(view.desktop_keys.commands.empty());

  // The desktop answered that it binds nothing (KDE 5.27 for a program without an app id).
  auto bound_nothing = kPortal;
  bound_nothing.bound_nothing = true;
  const auto changes = [&] {
    const auto e = testing::emitted(*rig.fx.desk.shell);
    return std::ranges::count_if(e, [](const auto& p) { return p.first == "settings-changed"; });
  };
  const auto seen = changes();
  rig.fx.shortcuts->set_facts(bound_nothing);
  EXPECT_GT(changes(), seen);
  const auto after = warnings->shown_push_to_talk_warning();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->starts_with("The desktop's shortcut portal gave Velto none of its shortcuts")) << *after;
  view = settings_commands::settings_view(*rig.fx.app, *rig.fx.app->states().settings);
  EXPECT_FALSE(view.desktop_keys.commands.empty());
}

// The lines Settings shows for sway, exactly as sway reads them, with the program quoted for the
// shell that runs them; others get the bare commands with the keys they are for.
TEST(DesktopKeys, TheCommandsToBindInTheDesktopsSettings) {
  const std::filesystem::path program = "/opt/my apps/velto_app";
  const CommandKeys keys{"control+shift+Space", "alt+shift+KeyM", velto_core::config::HoldToTalkKey::RightCtrl};
  const auto sway = desktop_commands(hk::CommandSettings::Sway, program, keys);
  ASSERT_EQ(sway.size(), 3u);
  EXPECT_EQ(sway[0].lines, (std::vector<std::string>{"bindsym --no-repeat Ctrl+Shift+space exec '/opt/my apps/velto_app' --dictate toggle"}));
  EXPECT_EQ(sway[1].description, "Hold Right Ctrl to talk");
  EXPECT_EQ(sway[1].lines, (std::vector<std::string>{"bindsym --no-repeat Control_R exec '/opt/my apps/velto_app' --dictate start",
                                                     "bindsym --release Control_R exec '/opt/my apps/velto_app' --dictate stop"}));
  EXPECT_EQ(sway[2].lines, (std::vector<std::string>{"bindsym --no-repeat Mod1+Shift+m exec '/opt/my apps/velto_app' --meeting toggle"}));
  // Without a hold key there is nothing to hold.
  EXPECT_EQ(desktop_commands(hk::CommandSettings::Sway, program, {keys.dictate, keys.meeting, std::nullopt}).size(), 2u);

  const auto gnome = velto_gnome_shortcuts(program, keys);
  EXPECT_EQ(gnome, (std::vector<velto_platform::desktop::CustomShortcut>{
                       {"velto-dictate", "Velto: start and stop dictation", "'/opt/my apps/velto_app' --dictate toggle",
                        "<Shift><Control>space"},
                       {"velto-meeting", "Velto: start and stop a meeting", "'/opt/my apps/velto_app' --meeting toggle",
                        "<Shift><Alt>m"}}));
  const auto other = desktop_commands(hk::CommandSettings::Other, program, keys);
  ASSERT_EQ(other.size(), 4u);
  EXPECT_EQ(other[0].description, "Start and stop dictation (Ctrl+Shift+Space)");
  EXPECT_EQ(other[1].lines.size(), 2u);
  EXPECT_EQ(other[2].lines, (std::vector<std::string>{"'/opt/my apps/velto_app' --dictate cancel"}));
}

// On GNOME: the user's click adds Velto's commands to the custom shortcuts and leaves the user's
// own; a key changed in Velto afterwards shows them as not added until the next click, and the
// chord can be changed in Velto with no shortcut service to bind it.
TEST(DesktopKeys, GnomesCustomShortcutsAreAddedOnTheUsersClick) {
  Rig rig;
  rig.platform->shortcuts = nullptr;
  rig.platform->key_hooks = nullptr;
  rig.platform->shortcut_service = hk::ShortcutService::Commands;
  rig.platform->command_settings = hk::CommandSettings::Gnome;
  auto gnome = std::make_shared<velto_platform::desktop::FakeCustomShortcuts>();
  const velto_platform::desktop::CustomShortcut theirs{"custom0", "Terminal", "gnome-terminal", "<Super>t"};
  {
    velto_base::sync::LockGuard lock(gnome->mutex);
    gnome->kept.push_back(theirs);
  }
  rig.platform->custom_shortcuts = gnome;
  ASSERT_TRUE(rig.start());
  auto& app = *rig.fx.app;
  const auto commands = startup::application_commands();
  auto run = [&](std::string_view name, std::string_view args) -> std::expected<settings_commands::SettingsView, std::string> {
    auto reply = commands.run(app, name, *velto_base::json::parse(args));
    if (!reply) return std::unexpected(reply.error());
    return settings_commands::settings_view(app, *app.states().settings);
  };

  auto view = settings_commands::settings_view(app, *app.states().settings);
  EXPECT_EQ(view.desktop_keys.service, DesktopKeysService::Commands);
  EXPECT_EQ(view.desktop_keys.where, CommandsWhere::Gnome);
  EXPECT_FALSE(view.desktop_keys.gnome_shortcuts_added);
  ASSERT_TRUE(run("add_gnome_shortcuts", "null"));
  view = settings_commands::settings_view(app, *app.states().settings);
  EXPECT_TRUE(view.desktop_keys.gnome_shortcuts_added);
  {
    velto_base::sync::LockGuard lock(gnome->mutex);
    ASSERT_EQ(gnome->kept.size(), 3u);
    EXPECT_EQ(gnome->kept[0], theirs);
    EXPECT_EQ(gnome->kept[1].binding, "<Shift><Control>space");
  }

  ASSERT_TRUE(run("set_dictate_shortcut", R"({"shortcut":"Ctrl+Alt+D"})"));
  view = settings_commands::settings_view(app, *app.states().settings);
  EXPECT_EQ(view.dictate_shortcut, "Ctrl+Alt+D");
  EXPECT_FALSE(view.desktop_keys.gnome_shortcuts_added);
  ASSERT_TRUE(run("add_gnome_shortcuts", "null"));
  velto_base::sync::LockGuard lock(gnome->mutex);
  ASSERT_EQ(gnome->kept.size(), 3u);
  EXPECT_EQ(gnome->kept[1].binding, "<Control><Alt>d");
  // A hold key is a setting here too (GNOME cannot hold one, and says so).
  EXPECT_TRUE(set_dictate_shortcut(app, "Ctrl+Shift+Space"));
  EXPECT_TRUE(change_hold_to_talk_key(app, velto_core::config::HoldToTalkKey::RightAlt));
}

}  // namespace
}  // namespace velto_app_lib::dictation
