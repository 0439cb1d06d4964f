// Changing the dictate and clean-to-Markdown keys while the dictation side runs.
#include "velto_app_lib/dictation/rebind.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::tap;
using testing::wait_for;

// A text that does not parse makes value() throw, so a mistyped chord fails the test that used it.
KeyChord chord_of(std::string_view text) { return parse_shortcut_chord(text).value(); }

// Reads the setting under settings_lock, since the app runs alongside the test. The returned
// string is a copy made before the lock is let go.
std::string saved_dictate(Rig& rig) {
  auto st = rig.fx.app->states().settings;
  velto_base::sync::LockGuard lock(st->settings_lock);
  return st->config.dictate_shortcut;
}

// The new chord replaces the old one and dictates; a chord that cannot be registered leaves the
// previous one bound and saved; when neither can be had the settings carry a warning.
TEST(Rebind, TheDictateKeyChangesAndFallsBackToThePreviousChord) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  auto& keys = *rig.fx.shortcuts;
  // Asks the shortcut registry itself, so the checks below see what is really bound and not only
  // what the settings say.
  const auto registered = [&](std::string_view text) { return keys.registered(platform_chord(chord_of(text))); };
  ASSERT_TRUE(registered("control+shift+Space"));

  ASSERT_TRUE(set_dictate_shortcut(*rig.fx.app, "control+alt+KeyD"));
  EXPECT_TRUE(registered("control+alt+KeyD"));
  EXPECT_FALSE(registered("control+shift+Space"));
  // The saved text is compared with chord_text of the parsed chord, not with the literal passed
  // in: the setting holds the chord's own spelling.
  EXPECT_EQ(saved_dictate(rig), chord_text(chord_of("control+alt+KeyD")));
  // Changing the key mid-dictation ends that dictation and delivers its text.
  ASSERT_TRUE(tap(keys, chord_of("control+alt+KeyD")));
  // Speech is fed only once a capture counts as in flight; spoken earlier, it could miss the
  // dictation.
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 1; }));
  ASSERT_TRUE(testing::spoken(rig, 400ms));
  // No second tap comes before this call, so the change of key is what ends the running dictation.
  ASSERT_TRUE(set_dictate_shortcut(*rig.fx.app, "control+alt+KeyF"));
  ASSERT_TRUE(wait_for([&] {
    auto recent = rig.services().trace_store->recent(5);
    return recent && !recent->empty();
  }));
  EXPECT_EQ(rig.services().trace_store->recent(5)->front().trace.outcome, velto_core::trace::DictationOutcome::Pasted);
  // Both waits let the dictation wind down fully, so that the refusals below start from idle.
  ASSERT_TRUE(wait_for([&] { return !rig.services().dictation_active(); }));
  ASSERT_TRUE(wait_for([&] { return rig.fx.app->process().capture->in_flight.load() == 0; }));
  EXPECT_TRUE(registered("control+alt+KeyF"));
  EXPECT_FALSE(registered("control+alt+KeyD"));

  // Ctrl+F9 is made unavailable while Ctrl+Alt+F stays free, so the new chord fails and the return
  // to the old one succeeds.
  keys.take(platform_chord(chord_of("control+F9")));
  auto refused = set_dictate_shortcut(*rig.fx.app, "control+F9");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().ends_with(". Your previous shortcut is still active.")) << refused.error();
  EXPECT_TRUE(registered("control+alt+KeyF"));
  EXPECT_EQ(saved_dictate(rig), chord_text(chord_of("control+alt+KeyF")));

  // Two failures are set up: the next registration, for Ctrl+Alt+E, fails, and taking Ctrl+Alt+F
  // makes the return to the previous chord fail as well.
  keys.fail_next_register("the display is gone");
  keys.take(platform_chord(chord_of("control+alt+KeyF")));
  auto both = set_dictate_shortcut(*rig.fx.app, "control+alt+KeyE");
  ASSERT_FALSE(both);
  EXPECT_TRUE(both.error().ends_with("Dictation is off until you set a working shortcut or restart Velto.")) << both.error();
  auto warning = rig.fx.app->states().dictation_warnings.get()->push_to_talk_warning();
  ASSERT_TRUE(warning);
  EXPECT_EQ(warning->kind, WarningKind::DictateKey);
  // The setting keeps the last chord that worked even though no dictate key is bound now.
  EXPECT_EQ(saved_dictate(rig), chord_text(chord_of("control+alt+KeyF")));

  // A conflict is refused before anything is let go.
  {
    // Writes the config directly, which binds nothing. The block ends the lock before the call
    // that compares against these settings.
    auto st = rig.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.markdown_enabled = true;
    st->config.markdown_shortcut = "control+alt+KeyM";
  }
  EXPECT_EQ(set_dictate_shortcut(*rig.fx.app, "control+alt+KeyM").error(),
            "Ctrl+Alt+M is the clean-to-Markdown shortcut. Change it in Dictation › Settings.");
}

TEST(Rebind, TheMarkdownKeyFollowsItsSettings) {
  Rig rig;
  auto state = rig.start();
  ASSERT_TRUE(state);
  auto& keys = *rig.fx.shortcuts;
  auto st = rig.fx.app->states().settings;
  // Changes only the settings; the key itself follows at the next rebind_markdown_shortcut.
  const auto set = [&](bool enabled, std::string text) {
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.markdown_enabled = enabled;
    st->config.markdown_shortcut = std::move(text);
  };
  const auto md = platform_chord(chord_of("control+alt+KeyM"));

  set(true, "control+alt+KeyM");
  // With no chord given, the comparison is with the saved dictate shortcut, which differs from
  // Ctrl+Alt+M, so the key is bound.
  ASSERT_TRUE(rebind_markdown_shortcut(*state, *rig.fx.app, std::nullopt));
  EXPECT_TRUE(keys.registered(md));

  // The chord about to become the dictate key counts, not the saved one.
  auto conflict = rebind_markdown_shortcut(*state, *rig.fx.app, chord_of("control+alt+KeyM"));
  EXPECT_EQ(conflict.error(),
            "Ctrl+Alt+M is the dictation shortcut. Change it in Dictation › Settings.");
  // The Markdown key is let go before the conflict is found, so a refused rebind leaves it
  // unbound, unlike a refused dictate key.
  EXPECT_FALSE(keys.registered(md));

  {
    // Setting the recorded binding is enough for a conflict; nothing is registered for re-paste
    // here.
    velto_base::sync::LockGuard lock(state->repaste_lock);
    state->repaste_binding = chord_of("control+alt+KeyM");
  }
  EXPECT_EQ(rebind_markdown_shortcut(*state, *rig.fx.app, std::nullopt).error(),
            "Ctrl+Alt+M is the re-paste shortcut. Change it in Dictation › Settings.");
  {
    // Cleared so that the next error comes from the registration and not from this conflict.
    velto_base::sync::LockGuard lock(state->repaste_lock);
    state->repaste_binding.reset();
  }

  // The failure applies to one registration only: the same call right after it succeeds.
  keys.fail_next_register("busy");
  EXPECT_EQ(rebind_markdown_shortcut(*state, *rig.fx.app, std::nullopt).error(),
            "failed to register the Markdown shortcut: hotkey registration failed: busy");
  ASSERT_TRUE(rebind_markdown_shortcut(*state, *rig.fx.app, std::nullopt));
  EXPECT_TRUE(keys.registered(md));

  set(false, "control+alt+KeyM");
  // The shortcut text is unchanged, so the switch alone decides: the rebind succeeds and leaves
  // the key unbound.
  ASSERT_TRUE(rebind_markdown_shortcut(*state, *rig.fx.app, std::nullopt));
  EXPECT_FALSE(keys.registered(md));
}

}  // namespace
}  // namespace velto_app_lib::dictation
