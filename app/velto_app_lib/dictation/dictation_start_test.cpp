// The dictation side's start-up without its full wiring: the speed check's wait for a quiet
// moment, a start without global shortcuts, and a hold key that no observer can watch.
#include <gtest/gtest.h>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/dictation/speed_check.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

using testing::Rig;

TEST(DictationFlow, TheSpeedCheckWaitsForAQuietMomentBeforeResolvingTheLocalRuntime) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  state->wipe_in_progress->store(true);
  int pauses = 0, lookups = 0;
  state->local_cleanup_service->chosen_model = [&] {
    ++lookups;
    return std::optional<velto_core::llm::LocalModelEntry>();
  };
  speed_check_thread(*rig.fx.app, [&] {
    EXPECT_EQ(lookups, 0) << "nothing is resolved while a wipe runs";
    if (++pauses == 3) state->wipe_in_progress->store(false);
  });
  EXPECT_EQ(pauses, 3);
  EXPECT_EQ(lookups, 1);
}

TEST(DictationFlow, StartUpWithoutShortcutsFailsWithTheWarningText) {
  Rig rig;
  rig.platform->shortcuts = nullptr;
  auto h = HotkeyState::init(*rig.fx.app);
  ASSERT_FALSE(h);
  EXPECT_TRUE(h.error().starts_with("failed to start hotkey source: hotkey registration failed: ")) << h.error();
}

TEST(DictationFlow, AHoldKeyWithoutAnObserverWarnsAndTheShortcutStillWorks) {
  Rig rig;
  {
    auto st = rig.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.hold_to_talk_key = velto_core::config::HoldToTalkKey::RightCtrl;
  }
  auto state = rig.start();
  ASSERT_TRUE(state);
  auto w = rig.fx.app->states().dictation_warnings.get()->push_to_talk_warning();
  ASSERT_TRUE(w);
  EXPECT_EQ(w->kind, WarningKind::HoldToTalkKey);
  EXPECT_TRUE(w->message.starts_with("The hold-to-talk key (Right Ctrl) could not be registered (")) << w->message;
  EXPECT_TRUE(rig.fx.shortcuts->registered(platform_chord(default_dictate_chord())));
}

}  // namespace
}  // namespace velto_app_lib::dictation
