/*
 * Connects the calendar and the meeting shortcut to the starting and stopping of meetings. The
 * calendar state receives two callbacks that translate its origin values and pass the start on.
 * The shortcut is parsed, registered with the desktop and remembered in a shared holder, and its
 * press travels from the desktop's callback to the blocking pool.
 */
#include "velto_app_lib/meeting/live/origins.hpp"

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::meeting::live {

namespace {

// Translates by name, so the two enums need not share numbering; a value outside the listed ones
// counts as a calendar start.
MeetingStartOrigin origin_of(calendar::MeetingOrigin origin) {
  switch (origin) {
    case calendar::MeetingOrigin::Chord: return MeetingStartOrigin::Chord;
    case calendar::MeetingOrigin::Window: return MeetingStartOrigin::Window;
    case calendar::MeetingOrigin::Tray: return MeetingStartOrigin::Tray;
    case calendar::MeetingOrigin::Calendar: return MeetingStartOrigin::Calendar;
    case calendar::MeetingOrigin::Scheduled: return MeetingStartOrigin::Scheduled;
  }
  return MeetingStartOrigin::Calendar;
}

}  // namespace

void wire_calendar_starts(shell::App& app) {
  auto state = app.states().calendar;
  if (!state) return;
  state->start_meeting = [](shell::App& a, calendar::MeetingOrigin origin, const MeetingInvite& invite) -> std::expected<void, std::string> {
    auto started = start_meeting_from(a, origin_of(origin), invite);
    // The calendar side gets just the sentence of the error; the second callback returns nothing
    // at all.
    if (!started) return std::unexpected(started.error().sentence);
    return {};
  };
  state->open_recorder_and_start = [](shell::App& a, calendar::MeetingOrigin origin, const MeetingInvite& invite) {
    open_recorder_and_start_meeting(a, origin_of(origin), invite);
  };
}

void press_meeting_shortcut(shell::App& app) {
  // The task holds `app` by reference, so the application has to outlive it.
  app.runtime().spawn_blocking("meeting shortcut", [&app] { (void)on_meeting_shortcut(app, dictation::ShortcutState::Pressed); });
}

std::expected<void, std::string> install_meeting_shortcut(shell::App& app, const std::string& shortcut) {
  auto holder = app.states().meeting_shortcut;
  if (!holder) return std::unexpected(std::string("That shortcut could not be registered: meetings are not available this session"));
  // Parsing comes before the old chord is let go, so a text that cannot be parsed leaves the
  // present binding alone.
  auto chord = dictation::parse_shortcut_chord(shortcut);
  if (!chord) return std::unexpected("That shortcut could not be registered: " + chord.error());
  auto platform = app.states().machine.get();
  auto shortcuts = platform ? platform->shortcuts : nullptr;
  // The desktop's own settings bind the meeting command there (Dictation › Settings shows it).
  if (!shortcuts) return {};
  const auto text = dictation::chord_text(*chord);
  // Held until the end, so two installs cannot mix their unregister and register steps.
  velto_base::sync::LockGuard lock(holder->lock);
  // The text alone is not enough: a chord whose registration failed is remembered with `bound`
  // false and is tried again here.
  if (holder->registered == text && holder->bound) return {};
  if (holder->registered && holder->bound) {
    if (auto old = dictation::parse_shortcut_chord(*holder->registered)) (void)shortcuts->unregister_chord(dictation::platform_chord(*old));
  }
  // Cleared before the attempt, so the error return below leaves it false. If A was bound and B
  // fails, the holder reads B and unbound, and the next install has nothing to unregister.
  holder->bound = false;
  // The desktop's event thread must not wait for a meeting to start or stop.
  auto registered = dictation::register_own_chord(*shortcuts, *chord, dictation::ShortcutUse::Meeting, [&app](dictation::ShortcutState edge, velto_base::clock::MonoTime) {
    // Other edges are ignored, so letting the keys go does not act as a second press.
    if (edge == dictation::ShortcutState::Pressed) press_meeting_shortcut(app);
  });
  holder->registered = text;
  if (!registered) return std::unexpected("That shortcut could not be registered: " + registered.error());
  holder->bound = true;
  return {};
}

}  // namespace velto_app_lib::meeting::live
