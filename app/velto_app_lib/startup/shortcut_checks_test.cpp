// The meeting shortcut against the dictation side's shortcuts, compared as chords however each
// was written: at the command and at start-up.
#include <gtest/gtest.h>

#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/hotkeys/fake_hotkeys.hpp"

namespace velto_app_lib::startup {
namespace {

namespace hk = velto_platform::hotkeys;

// Plants the dictation side's settings in a fresh application, runs set_meeting_shortcut with the
// proposed chord, and checks both the reply and the stored value, since a refusal must leave the
// config as it was.
TEST(MeetingShortcut, TheCommandRefusesAChordDictationHoldsHoweverItIsWritten) {
  // The defaults let a case name just what differs. Refusal is the default outcome, so a case that
  // expects the chord to be saved has to set refused to false.
  struct Case {
    const char* name;
    std::string dictate = "control+shift+Space";
    bool markdown_on = false;
    std::string markdown = "control+shift+KeyM";
    std::optional<std::string> repaste;
    std::string proposed;
    std::string answer;  // the refusal, or the chord saved
    bool refused = true;
  };
  // Whatever the spelling, replies use one form: shift, control, alt, then the key code.
  // "Ctrl+Shift+Space" becomes shift+control+Space and "ctrl+alt+d" becomes control+alt+KeyD.
  const Case cases[] = {
      {.name = "the default dictate chord written as the README writes it",
       .proposed = "Ctrl+Shift+Space",
       .answer = "shift+control+Space is the dictation shortcut. Change it in Dictation \u203a Settings."},
      {.name = "a dictate chord saved by the command, the other way round",
       .dictate = "shift+control+Space",
       .proposed = "control+shift+Space",
       .answer = "shift+control+Space is the dictation shortcut. Change it in Dictation \u203a Settings."},
      {.name = "a dictate shortcut that does not parse stands for its default",
       .dictate = "control+",
       .proposed = "control+shift+Space",
       .answer = "shift+control+Space is the dictation shortcut. Change it in Dictation \u203a Settings."},
      {.name = "the clean-to-Markdown chord while it is on",
       .markdown_on = true,
       .proposed = "Shift+Ctrl+M",
       .answer = "shift+control+KeyM is the clean-to-Markdown shortcut. Change it in Dictation \u203a Settings."},
      {.name = "the clean-to-Markdown chord while it is off",
       .proposed = "Shift+Ctrl+M",
       .answer = "shift+control+KeyM",
       .refused = false},
      {.name = "the re-paste chord",
       .repaste = "alt+KeyV",
       .proposed = "Alt+V",
       .answer = "alt+KeyV is the re-paste shortcut. Change it in Dictation \u203a Settings."},
      {.name = "a chord of both the dictate and the re-paste shortcut names dictation",
       .dictate = "control+alt+KeyD",
       .repaste = "alt+control+KeyD",
       .proposed = "ctrl+alt+d",
       .answer = "control+alt+KeyD is the dictation shortcut. Change it in Dictation \u203a Settings."},
      {.name = "a free chord", .proposed = "Alt+Shift+M", .answer = "shift+alt+KeyM", .refused = false},
  };
  const auto registry = application_commands();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new application for each case, so a chord saved by one cannot clash with the next.
    testing::FakeApp fx;
    ASSERT_TRUE(setup_hook(*fx.app));
    auto& state = *fx.app->states().settings;
    {
      // Held just for the setup and released before the command runs, because the command works on
      // the same config.
      velto_base::sync::LockGuard lock(state.settings_lock);
      // Written straight into the config, past the commands, so that even a text that does not
      // parse, such as "control+", can stand there.
      state.config.dictate_shortcut = c.dictate;
      state.config.markdown_enabled = c.markdown_on;
      state.config.markdown_shortcut = c.markdown;
      state.config.repaste_shortcut = c.repaste;
    }
    // Plain joining gives valid JSON as long as no proposed chord contains a quote or a backslash.
    auto args = velto_base::json::parse(R"({"shortcut":")" + c.proposed + "\"}");
    ASSERT_TRUE(args);
    auto reply = registry.run(*fx.app, "set_meeting_shortcut", *args);
    // Stops the test on a mismatch, because the branches below read error() and that needs a
    // failed reply.
    ASSERT_EQ(!reply, c.refused) << (reply ? *reply : reply.error());
    velto_base::sync::LockGuard lock(state.settings_lock);
    if (c.refused) {
      EXPECT_EQ(reply.error(), c.answer);
      // This is the starting value, with alt before shift. The command would save the same chord
      // as shift+alt+KeyM, so even a rewrite of the unchanged chord would show here.
      EXPECT_EQ(state.config.meeting_shortcut, "alt+shift+KeyM");  // nothing changed
    } else {
      EXPECT_EQ(state.config.meeting_shortcut, c.answer);
    }
  }
  // A text that is no chord answers the parser's sentence.
  testing::FakeApp fx;
  ASSERT_TRUE(setup_hook(*fx.app));
  auto reply = registry.run(*fx.app, "set_meeting_shortcut", *velto_base::json::parse(R"({"shortcut":"control+"})"));
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().starts_with("could not parse shortcut \"control+\"")) << reply.error();
}

// A meeting shortcut saved before the check compared chords takes the dictate chord from
// nobody at the next start: the dictation keeps it.
TEST(MeetingShortcut, StartUpLeavesTheDictateChordToDictation) {
  testing::FakeApp fx;
  // Must be on disk before setup_hook reads the settings. No dictate shortcut is given, so
  // dictation takes its default, control+shift+Space, the very chord stored for meetings.
  write_file(fx.dir.path() / "data" / "config.json", R"({"version":1,"meeting_shortcut":"Ctrl+Shift+Space"})");
  // Created before the start, because the refusal is logged while setup_hook runs.
  velto_base::logging::CaptureSink logs;
  // The clash costs the meeting its shortcut but does not fail the start.
  ASSERT_TRUE(setup_hook(*fx.app));
  auto refused = logs.find("the stored meeting shortcut could not be used; meetings can still be started from the tray");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].field("err"), "shift+control+Space is the dictation shortcut. Change it in Dictation \u203a Settings.");
  auto& holder = *fx.app->states().meeting_shortcut;
  {
    velto_base::sync::LockGuard lock(holder.lock);
    EXPECT_FALSE(holder.bound);
  }
  // The chord is registered although the meeting side holds no binding, so it went to dictation.
  EXPECT_TRUE(fx.shortcuts->registered(hk::Chord{hk::modifier::Control | hk::modifier::Shift, hk::KeyCode::Space}));
}

}  // namespace
}  // namespace velto_app_lib::startup
