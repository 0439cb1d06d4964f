// Dictation end to end on a private X server and a private PulseAudio daemon, with the tiny
// speech models: a real key press (XTest) on the dictate shortcut starts a dictation, espeak-ng
// speech is played into the virtual microphone, a second press ends it, and the text arrives in
// a small window of ours that pastes from the clipboard like any text field; the history holds
// the entry, and a clipboard manager that reads every clipboard does not spoil the paste. A
// second case holds Right Ctrl; a third keeps the microphone silent.
#include <gtest/gtest.h>

#include <sqlite3.h>


#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/testing/dictation_e2e_fixture.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/dictation/hold_session.hpp"
// Last: the X headers' macros would break the headers above.
#include "velto_app_lib/dictation/testing/dictation_e2e_desktop.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using e2e::DictationEndToEnd;
using e2e::wait_for;

// Whether the capture has read the played speech and the silence after it: the player is done
// long before a busy machine's capture has caught up, and a stop before then cuts the words off.
bool captured_past_the_speech(velto_platform::desktop::FakeWindowShell& shell) {
  return wait_for(
      [&] {
        velto_base::sync::LockGuard lock(shell.mutex);
        bool speech = false;
        for (const auto& [event, payload] : shell.emitted) {
          if (event != "capture-level-tick") continue;
          const bool silent = payload.find("\"isSilent\":true") != std::string::npos;
          if (!silent) speech = true;
          else if (speech) return true;
        }
        return false;
      },
      60s);
}

// How many levels the capture has measured of what the microphone gave it.
std::size_t level_ticks(velto_platform::desktop::FakeWindowShell& shell) {
  velto_base::sync::LockGuard lock(shell.mutex);
  std::size_t seen = 0;
  for (const auto& [event, payload] : shell.emitted) seen += event == "capture-level-tick" ? 1 : 0;
  return seen;
}

// Whether the capture has measured `ticks` levels.
bool heard_levels(velto_platform::desktop::FakeWindowShell& shell, std::size_t ticks) {
  return wait_for([&] { return level_ticks(shell) >= ticks; }, 60s);
}

TEST_F(DictationEndToEnd, TheShortcutDictatesIntoTheFocusedWindow) {
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return fx->app->process().capture->in_flight.load() == 1; }, 30s));
  ASSERT_TRUE(wait_for([&] { return fx->app->states().services->dictation_active(); }, 30s));
  // The speech only once the microphone delivers: a busy machine may take seconds to open it,
  // and what plays before then is heard by no one.
  ASSERT_TRUE(heard_levels(*fx->desk.shell, 1));
  ASSERT_TRUE(pulse_->play(speech));
  ASSERT_TRUE(captured_past_the_speech(*fx->desk.shell));
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return newest(1).has_value(); }, 60s)) << "no history entry";
  const auto entry = *newest(1);
  ASSERT_TRUE(entry.cleaned_text) << (entry.trace.failure ? entry.trace.failure->error : "no text");
  EXPECT_NE(entry.cleaned_text->find("hello"), std::string::npos) << *entry.cleaned_text;
  EXPECT_EQ(entry.trace.outcome, velto_core::trace::DictationOutcome::Pasted);
  EXPECT_TRUE(entry.trace.timings_ms.asr && entry.trace.timings_ms.inject);
  ASSERT_TRUE(wait_for([&] { return !window->received().empty(); }, 30s)) << "the window received nothing";
  EXPECT_EQ(window->received(), *entry.cleaned_text);
  // Beside a clipboard manager that read the dictation first, what the user had copied comes
  // back once the window has pasted (the manager gave the clipboard up to the dictation, so the
  // text it now reads is our restore).
  EXPECT_TRUE(wait_for([&] { return manager->current() == kCopiedBefore; }, 30s)) << manager->current();
  ASSERT_TRUE(wait_for([&] { return !fx->app->states().services->dictation_active(); }, 30s));
}

// A user who sees the text arrive and at once presses the shortcut again starts the next
// dictation: the press is not lost to the end of the first one, which may still be writing its
// history row (here another program holds the history file's write lock meanwhile).
TEST_F(DictationEndToEnd, APressRightAfterTheTextArrivesStartsTheNextDictation) {
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((*fx->app->paths().data_dir / "history.redb").c_str(), &other), SQLITE_OK);
  struct Closer {
    sqlite3* db;
    ~Closer() { sqlite3_close(db); }
  } closer{other};
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return fx->app->states().services->dictation_active(); }, 30s));
  ASSERT_TRUE(heard_levels(*fx->desk.shell, 1));
  ASSERT_TRUE(pulse_->play(speech));
  ASSERT_TRUE(captured_past_the_speech(*fx->desk.shell));
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return !window->received().empty(); }, 60s)) << "the window received nothing";
  // The overlay's last stage, which the user sees with the text.
  ASSERT_TRUE(wait_for(
      [&] {
        velto_base::sync::LockGuard lock(fx->desk.shell->mutex);
        for (const auto& [event, payload] : fx->desk.shell->emitted) {
          if (event == "dictation-state" && payload.find("\"delivered\"") != std::string::npos) return true;
        }
        return false;
      },
      30s));
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return fx->app->process().capture->in_flight.load() == 1; }, 30s))
      << "the press after the text arrived started no dictation";
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  // The second one ends too, once its microphone hears something, so nothing is left recording.
  const std::size_t ticks = level_ticks(*fx->desk.shell);
  ASSERT_TRUE(pulse_->play(speech));
  ASSERT_TRUE(heard_levels(*fx->desk.shell, ticks + 1));
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return !fx->app->states().services->dictation_active(); }, 60s));
}

TEST_F(DictationEndToEnd, HoldingRightCtrlDictates) {
  if (!platform->key_hooks) GTEST_SKIP() << "this build has no hold-key observer";
  const auto speech = velto_asr::testing::read_speech_clip("hello.f32");
  ASSERT_TRUE(e2e::key(XK_Control_R, true));
  ASSERT_TRUE(wait_for([&] { return fx->app->process().capture->in_flight.load() == 1; }, 30s));
  ASSERT_TRUE(heard_levels(*fx->desk.shell, 1));
  ASSERT_TRUE(pulse_->play(speech));
  // Past the hold key's arm window, so the press counts as a hold: the session commits it when
  // the window's timer runs out.
  const auto keys = fx->app->states().dictation_keys.get();
  ASSERT_TRUE(keys);
  const auto hold = keys->hold_session;
  ASSERT_TRUE(wait_for(
      [&] {
        velto_base::sync::LockGuard lock(hold->mu);
        return hold->press_tag == velto_core::dictation::PressTag::Committed;
      },
      30s))
      << "the arm window never committed the press";
  ASSERT_TRUE(captured_past_the_speech(*fx->desk.shell));
  ASSERT_TRUE(e2e::key(XK_Control_R, false));
  ASSERT_TRUE(wait_for([&] { return newest(1).has_value(); }, 60s)) << "no history entry";
  const auto entry = *newest(1);
  ASSERT_TRUE(entry.cleaned_text);
  EXPECT_NE(entry.cleaned_text->find("hello"), std::string::npos) << *entry.cleaned_text;
  EXPECT_EQ(entry.trace.trigger, velto_core::trace::DictationTrigger::Hold);
  ASSERT_TRUE(wait_for([&] { return window->received() == *entry.cleaned_text; }, 30s)) << window->received();
}

// The tiny models write words even for silence, so what the run delivers is not checked here;
// the silent microphone must reach the trace as silence, and the dictation must still end.
TEST_F(DictationEndToEnd, ASilentMicrophoneIsRecordedAsSilence) {
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return fx->app->process().capture->in_flight.load() == 1; }, 30s));
  ASSERT_TRUE(wait_for([&] { return fx->app->states().services->dictation_active(); }, 30s));
  // A good part of a second of the silent microphone, however long a busy machine takes.
  ASSERT_TRUE(heard_levels(*fx->desk.shell, 20));
  ASSERT_TRUE(e2e::tap_chord({XK_Control_L, XK_Shift_L, XK_space}));
  ASSERT_TRUE(wait_for([&] { return newest(1).has_value(); }, 60s));
  const auto entry = *newest(1);
  ASSERT_TRUE(entry.trace.audio.peak_dbfs);
  EXPECT_LT(*entry.trace.audio.peak_dbfs, -90.0f);
  EXPECT_EQ(entry.trace.audio.input_device, "Velto-Mic");
  ASSERT_TRUE(wait_for([&] { return !fx->app->states().services->dictation_active(); }, 30s));
}

}  // namespace
}  // namespace velto_app_lib::dictation
