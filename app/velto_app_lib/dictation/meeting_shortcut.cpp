/*
 * Registers the meeting chord with the desktop and toggles a meeting on each press. Installing
 * works under the holder's lock, which guards the chord's text and a flag for whether that chord
 * is really held. A press goes from the desktop's callback to a blocking job, where the toggle
 * asks whether a meeting is live and then stops it or starts a new one. A refused start reaches
 * the user as a notice and is also emitted as an event.
 */
#include "velto_app_lib/dictation/meeting_shortcut.hpp"

#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::dictation {

void press_meeting_shortcut(shell::App& app) {
  // The job holds `app` by reference, so the app must outlive the work queued on its runtime. The
  // result is dropped here because the toggle has already logged any failure.
  app.runtime().spawn_blocking("meeting shortcut", [&app] { (void)on_meeting_shortcut(app, ShortcutState::Pressed); });
}

std::expected<void, std::string> install_meeting_shortcut(shell::App& app, const std::string& shortcut) {
  auto holder = app.states().meeting_shortcut;
  if (!holder) return std::unexpected(std::string("That shortcut could not be registered: meetings are not available this session"));
  auto chord = parse_shortcut_chord(shortcut);
  if (!chord) return std::unexpected("That shortcut could not be registered: " + chord.error());
  auto platform = app.states().machine.get();
  auto shortcuts = platform ? platform->shortcuts : nullptr;
  // The desktop's own settings bind the meeting command there (Dictation › Settings shows it).
  if (!shortcuts) return {};
  const auto text = chord_text(*chord);
  velto_base::sync::LockGuard lock(holder->lock);
  // After a failed registration the text is remembered but `bound` is false, so asking for the
  // same chord again does not stop here and tries once more.
  if (holder->registered == text && holder->bound) return {};
  if (holder->registered && holder->bound) {
    if (auto old = parse_shortcut_chord(*holder->registered)) (void)shortcuts->unregister_chord(platform_chord(*old));
  }
  // Cleared before registering, so that a failure below leaves the holder saying nothing is held,
  // and the next install does not unregister a chord it never got.
  holder->bound = false;
  // The desktop's event thread must not wait for a meeting to start or stop.
  auto registered = register_own_chord(*shortcuts, *chord, ShortcutUse::Meeting, [&app](ShortcutState edge, velto_base::clock::MonoTime) {
    if (edge == ShortcutState::Pressed) press_meeting_shortcut(app);
  });
  holder->registered = text;
  if (!registered) return std::unexpected("That shortcut could not be registered: " + registered.error());
  holder->bound = true;
  return {};
}

std::expected<void, std::string> on_meeting_shortcut(shell::App& app, ShortcutState edge) {
  if (edge != ShortcutState::Pressed) return {};
  auto result = [&]() -> std::expected<void, std::string> {
    if (!app.states().meetings) return std::unexpected(std::string(meeting::kMeetingsUnavailable));
    if (meeting::meeting_is_live(app)) return meeting::stop_live_meeting(app);
    auto started = meeting::live::start_meeting_from(app, meeting::live::MeetingStartOrigin::Chord, std::nullopt);
    if (started) return {};
    notice::post_notice(app, "", "Velto: the meeting didn't start", started.error().sentence, std::nullopt, "meeting-start-refused");
    meeting::live::emit_meeting_start_refused(app, started.error());
    return std::unexpected(started.error().sentence);
  }();
  if (!result) {
    velto_base::logging::info("velto_app::meeting", "the meeting shortcut was pressed but there is nothing to toggle", {{"err", result.error()}});
  }
  return result;
}

}  // namespace velto_app_lib::dictation
