// The key commands over the dictation side with fake global shortcuts: a binding that cannot be
// had, or a save that fails, leaves the saved value and the live binding as they were.
#include "velto_app_lib/settings_commands/shortcut_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
namespace hk = velto_app_lib::dictation;

// The live settings, read under their lock.
velto_core::config::AppConfig live_shortcut_settings(settings::AppState& st) {
  velto_base::sync::LockGuard lock(st.settings_lock);
  return st.config;
}

// Runs the commands through the registry over the dictation rig's fake global shortcuts. A test
// compares three things that must agree after a failure: the file through saved(), the record in
// memory through live_shortcut_settings(), and the chords held through registered().
class ShortcutCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rig has to be started first: the commands and the helpers below use the app and the
    // settings it sets up.
    state_ = rig_.start();
    ASSERT_TRUE(state_);
    register_shortcut_commands(registry_);
  }
  commands::Reply run(std::string_view name, std::string_view args) {
    auto v = velto_base::json::parse(args);
    // Text that does not parse becomes a default Value instead of failing here, so the command
    // itself has to deal with it.
    return registry_.run(*rig_.fx.app, name, v ? *v : velto_base::json::Value{});
  }
  bool registered(std::string_view text) {
    // Turned into the platform's form of the chord first, the same form take() is given. A text
    // that is not a chord throws from value().
    return rig_.fx.shortcuts->registered(hk::platform_chord(hk::parse_shortcut_chord(text).value()));
  }
  velto_core::config::AppConfig saved() {
    auto st = rig_.fx.app->states().settings;
    // Reads the file afresh, so it shows what was really written and not what memory holds.
    return velto_core::config::load_config(st->config_path, {}).config;
  }
  // Puts a folder that is not empty where the config file was, so saves fail for the rest of the
  // test. The old file is gone too, which is why tests look at the live settings and the bindings
  // after this, not at saved().
  void break_saves() {
    const auto path = rig_.fx.app->states().settings->config_path;
    fs::remove(path);
    fs::create_directories(path / "occupied");  // the rename cannot replace a folder
  }

  hk::testing::Rig rig_;
  std::shared_ptr<hk::DictationKeys> state_;
  commands::Registry registry_;
};

TEST_F(ShortcutCommandsTest, AFailedMarkdownRebindSavesAndBindsTheOldValuesAgain) {
  // Switched off, any text is saved unparsed.
  ASSERT_TRUE(run("set_markdown_shortcut", R"({"shortcut":"control+shift+Space"})"));
  // The chord saved above is the dictation shortcut, and the clash is found only now that the
  // binding is switched on.
  auto conflict = run("set_markdown_enabled", R"({"enabled":true})");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), "Ctrl+Shift+Space is the dictation shortcut. Change it in Dictation › Settings.");
  // The flag is back to false in the file, so a restart does not meet the same clash.
  EXPECT_FALSE(saved().markdown_enabled);

  // Moves to a free chord while the binding is still off, so that switching it on next can
  // succeed.
  ASSERT_TRUE(run("set_markdown_shortcut", R"({"shortcut":"control+alt+KeyM"})"));
  auto on = run("set_markdown_enabled", R"({"enabled":true})");
  ASSERT_TRUE(on) << on.error();
  EXPECT_NE(on->find(R"("markdownBindingActive":true)"), std::string::npos);
  ASSERT_TRUE(registered("control+alt+KeyM"));

  // From here the chord belongs to someone else, so registering it fails although no shortcut of
  // the app's own conflicts with it.
  rig_.fx.shortcuts->take(hk::platform_chord(hk::parse_shortcut_chord("control+alt+KeyQ").value()));
  auto taken = run("set_markdown_shortcut", R"({"shortcut":"control+alt+KeyQ"})");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("failed to register the Markdown shortcut: ")) << taken.error();
  // The failure came after the new text was saved, so seeing KeyM in the file proves that the old
  // value was written back.
  EXPECT_EQ(saved().markdown_shortcut, "control+alt+KeyM");
  EXPECT_TRUE(registered("control+alt+KeyM")) << "the old chord is bound again";

  // A save that fails changes neither the live record nor the binding.
  break_saves();
  // Switching off would release the chord; since the save fails, both the flag and the chord must
  // still be there.
  auto failed = run("set_markdown_enabled", R"({"enabled":false})");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not write config: ")) << failed.error();
  EXPECT_TRUE(live_shortcut_settings(*rig_.fx.app->states().settings).markdown_enabled);
  EXPECT_TRUE(registered("control+alt+KeyM"));
}

TEST_F(ShortcutCommandsTest, AFailedSaveBindsThePreviousChordAgain) {
  auto rp = run("set_repaste_shortcut", R"({"shortcut":"control+alt+KeyR"})");
  ASSERT_TRUE(rp) << rp.error();
  EXPECT_NE(rp->find(R"("repasteBindingActive":true)"), std::string::npos);
  // Refused as a clash with the dictation shortcut, which leaves KeyR from the step above as the
  // value to fall back to.
  EXPECT_EQ(run("set_repaste_shortcut", R"({"shortcut":"control+shift+Space"})").error(),
            "Ctrl+Shift+Space is the dictation shortcut. Change it in Dictation › Settings.");

  break_saves();
  auto repaste = run("set_repaste_shortcut", R"({"shortcut":"control+alt+KeyT"})");
  ASSERT_FALSE(repaste);
  EXPECT_TRUE(repaste.error().starts_with("could not write config: ")) << repaste.error();
  // KeyR must be held and KeyT free: keeping both would leave a chord that no setting accounts
  // for.
  EXPECT_TRUE(registered("control+alt+KeyR"));
  EXPECT_FALSE(registered("control+alt+KeyT"));
  EXPECT_EQ(live_shortcut_settings(*rig_.fx.app->states().settings).repaste_shortcut, "control+alt+KeyR");

  // The same failing save with the dictation shortcut: the default Ctrl+Shift+Space stays bound
  // and KeyD is not kept.
  auto dictate = run("set_dictate_shortcut", R"({"shortcut":"control+alt+KeyD"})");
  ASSERT_FALSE(dictate);
  EXPECT_TRUE(dictate.error().starts_with("could not write config: ")) << dictate.error();
  EXPECT_TRUE(registered("control+shift+Space"));
  EXPECT_FALSE(registered("control+alt+KeyD"));
}

TEST_F(ShortcutCommandsTest, ARepasteChordAnotherProgramHoldsLeavesThePreviousOneWorking) {
  ASSERT_TRUE(run("set_repaste_shortcut", R"({"shortcut":"control+alt+KeyR"})"));
  rig_.fx.shortcuts->take(hk::platform_chord(hk::parse_shortcut_chord("control+alt+KeyQ").value()));
  auto taken = run("set_repaste_shortcut", R"({"shortcut":"control+alt+KeyQ"})");
  ASSERT_FALSE(taken);
  EXPECT_TRUE(taken.error().starts_with("failed to register the re-paste shortcut: ")) << taken.error();
  EXPECT_EQ(saved().repaste_shortcut, "control+alt+KeyR");
  EXPECT_TRUE(registered("control+alt+KeyR")) << "the old chord is bound again";
  // repaste_binding is read under its own lock. It is the dictation side's record of what is
  // bound, and has to match the chord the fake shortcuts hold.
  velto_base::sync::LockGuard lock(state_->repaste_lock);
  EXPECT_EQ(state_->repaste_binding, hk::parse_shortcut_chord("control+alt+KeyR").value());
}

TEST_F(ShortcutCommandsTest, AHoldKeyThatCannotBeBoundIsSavedBack) {
  auto& settings = *rig_.fx.app->states().settings;
  {
    // The block ends the lock before live_shortcut_settings and the command take it again. The key
    // is set in memory alone, with no save and no binding made here.
    velto_base::sync::LockGuard lock(settings.settings_lock);
    settings.config.hold_to_talk_key = velto_core::config::HoldToTalkKey::RightAlt;
  }
  const auto before = live_shortcut_settings(settings).hold_to_talk_key;
  // Fn parses as a key name but cannot be bound on this platform, so the failure comes from the
  // binding step and not from reading the arguments.
  auto fn = run("set_hold_to_talk_key", R"({"key":"fn"})");
  ASSERT_FALSE(fn);
  EXPECT_TRUE(fn.error().starts_with("failed to register the hold-to-talk key: "));
  EXPECT_NE(fn.error().find("Fn is a macOS-only hold-to-talk key"), std::string::npos) << fn.error();
  EXPECT_EQ(saved().hold_to_talk_key, before) << "the old key is saved back";
  EXPECT_EQ(live_shortcut_settings(settings).hold_to_talk_key, before);
  // Null removes the key. That succeeds, and the view then shows no key and no active binding.
  auto none = run("set_hold_to_talk_key", R"({"key":null})");
  ASSERT_TRUE(none) << none.error();
  EXPECT_NE(none->find(R"("holdToTalkKey":null,"holdToTalkBindingActive":false)"), std::string::npos);
  EXPECT_FALSE(saved().hold_to_talk_key);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
