// The dictation side's start-up without its full wiring: a start without global shortcuts, and
// a hold key that no observer can watch.
#include <gtest/gtest.h>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/rebind.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::dictation {
namespace {

using testing::Rig;

// A desktop without global shortcuts (sway, GNOME): the keys start without a binding, for the
// commands the desktop's own settings run, and say what that gives; the keys that only a
// shortcut service can give are refused with why; the program's services are there.
TEST(DictationFlow, StartUpWithoutShortcutsBindsNothingAndSaysWhatWorks) {
  Rig rig;
  rig.platform->shortcuts = nullptr;
  rig.fake->start_services();
  start_dictation_keys(*rig.fx.app);
  ASSERT_TRUE(rig.fx.app->states().dictation_keys.get());
  // The desktop's words, apart from any key that failed.
  EXPECT_FALSE(rig.fx.app->states().dictation_warnings.get()->push_to_talk_warning());
  EXPECT_EQ(rig.fx.app->states().dictation_warnings.get()->desktop_warning(), kCommandsOnlyWarning);
  EXPECT_EQ(change_repaste_shortcut(*rig.fx.app, "control+alt+KeyR").error(),
            "failed to register the re-paste shortcut: this desktop offers no global shortcuts");
  EXPECT_FALSE(active_keys(*rig.fx.app).repaste);

  auto& services = rig.services();
  EXPECT_FALSE(services.dictation_active());
  EXPECT_FALSE(services.history_warning.text());
  auto recent = services.trace_store->recent(1);
  ASSERT_TRUE(recent);
  EXPECT_TRUE(recent->empty());
  EXPECT_TRUE(services.sink());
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
