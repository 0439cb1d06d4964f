/*
 * Changes the dictation side's keys while the app runs and keeps three things in step: the saved
 * settings, what the desktop has registered and the binding slots in the shared key state. The
 * dictate and re-paste chords are checked against the other shortcuts, bound and then saved. The
 * Markdown and hold keys are saved first and bound afterwards. When the later step fails, the
 * earlier one is rolled back and the old binding is made again, and the error text says so if that
 * fails too. Nested binding locks are taken in the order dictate, Markdown, re-paste.
 */
#include "velto_app_lib/dictation/rebind.hpp"

#include <fmt/format.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/dictation/bind_keys.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/dictation/hold_session.hpp"

namespace velto_app_lib::dictation {
namespace {

constexpr std::string_view kDictationPlace = "Dictation › Settings";

// Null has one meaning for the callers, whether the services, the platform or the facility itself
// is absent: there is nothing here to register a chord with.
std::shared_ptr<ShortcutFacility> shortcut_facility(DictationKeys& state) {
  return state.services && state.services->platform ? state.services->platform->shortcuts : nullptr;
}

ShortcutHold hold_of(const DictationKeys& state) {
  return state.services && state.services->platform ? dictate_hold(*state.services->platform, state) : ShortcutHold{};
}

std::optional<std::string> meeting_shortcut_conflict(settings::AppState& st, const KeyChord& chord) {
  std::string meeting;
  {
    velto_base::sync::LockGuard lock(st.settings_lock);
    meeting = st.config.meeting_shortcut;
  }
  // Parsed chords are compared and not their texts, so two spellings of one chord still clash. A
  // saved text that does not parse clashes with nothing.
  auto parsed = parse_shortcut_chord(meeting);
  if (parsed && *parsed == chord) return chord_conflict_text(chord, "meeting", "Meetings › Settings");
  return std::nullopt;
}

// The shortcut settings both rebinds read, taken under one lock.
struct ShortcutTexts {
  bool markdown_enabled = false;
  std::string markdown;
  std::string dictate;
};

ShortcutTexts shortcut_texts(settings::AppState& st) {
  velto_base::sync::LockGuard lock(st.settings_lock);
  return {st.config.markdown_enabled, st.config.markdown_shortcut, st.config.dictate_shortcut};
}

// The write pre-check, then the dictation keys.
std::expected<std::pair<std::shared_ptr<settings::AppState>, std::shared_ptr<DictationKeys>>, std::string> keys_for(
    shell::App& app) {
  auto st = app.states().settings;
  if (!st) return std::unexpected(std::string("app settings unavailable"));
  // Asked before the keys are looked up, so a session that may not write gets that answer even
  // when its keys are inactive as well.
  if (auto guard = settings::settings_write_guard(*st); !guard) return std::unexpected(guard.error());
  auto state = app.states().dictation_keys.get();
  if (!state) return std::unexpected(std::string(kKeysInactive));
  return std::pair(std::move(st), std::move(state));
}

// After a binding failed and its setting was saved back: the setting's old binding is made
// again, so that what is saved is also what works.
std::string with_rollback(const std::string& failure, const std::expected<velto_core::config::AppConfig, std::string>& rolled_back,
                          const std::function<std::expected<void, std::string>()>& bind_again) {
  // Without a saved rollback the old binding is not tried, because the setting still holds the new
  // value and the two would disagree.
  if (!rolled_back) return fmt::format("{} (and the rollback could not be saved: {})", failure, rolled_back.error());
  if (auto again = bind_again(); !again) {
    return fmt::format("{} (and the previous binding could not be made again: {})", failure, again.error());
  }
  return failure;
}

// Lets go of the hold key and binds `key` (none: nothing).
std::expected<void, std::string> bind_hold_key(DictationKeys& state, std::optional<velto_core::config::HoldToTalkKey> key) {
  // Held through the whole change, from ending the old key's session to storing the new binding,
  // so two rebinds cannot mix their steps.
  velto_base::sync::LockGuard lock(state.hold_lock);
  if (velto_core::dictation::hold_session_has_owned_session(*state.hold_session) && state.services &&
      state.services->platform) {
    // The hold key's own dictation ends and delivers before its key goes away.
    const auto now = state.services->platform->clock->monotonic();
    // A closed channel is logged and does not stop the rebind: the driver is gone, and waiting or
    // giving up would not finish its dictation.
    if (state.driver_tx.try_send(KeyEdge{EdgeKey::Dictate, EdgeKind::Ended, now, std::nullopt}) ==
        velto_base::thread::TrySend::Closed) {
      velto_base::logging::error(kTarget,
                                 "hold-to-talk rebind could not enqueue the end edge (driver channel closed) -- the "
                                 "in-flight session cannot be handed off",
                                 {{"err", "channel closed"}});
    }
  }
  // The old binding is stopped, then the session is reset, then the new key is bound. The new
  // binding is handed the same session object, so it must not start with an owner left over from
  // the old key.
  if (auto old = std::move(state.hold_binding)) old->stop();
  velto_core::dictation::hold_session_reset(*state.hold_session);
  if (!key) return {};
  auto hooks = state.services && state.services->platform ? state.services->platform->key_hooks : nullptr;
  // The cast carries the key over by its number, so the settings' enum and the dictation's enum
  // must list their keys with the same values. A key added to one and not to the other would bind
  // the wrong key or none.
  auto bound = bind_hold_to_talk_key(std::move(hooks), static_cast<velto_core::dictation::HoldToTalkKey>(*key),
                                     state.chord_tracker, state.driver_tx, state.hold_session);
  // On failure the slot stays without a working binding. The old key is not tried here;
  // change_hold_to_talk_key does that by calling again with the old value.
  if (!bound) return std::unexpected("failed to register the hold-to-talk key: " + bound.error().message());
  state.hold_binding = std::move(*bound);
  return {};
}

std::expected<void, std::string> register_repaste(shell::App& app, ShortcutFacility& shortcuts, const KeyChord& chord) {
  // The callback keeps `app` by reference for as long as the chord is registered, so the app has
  // to outlive the registration.
  return register_own_chord(shortcuts, chord, ShortcutUse::Repaste,
                            [&app](ShortcutState edge, velto_base::clock::MonoTime) { on_repaste_shortcut(app, edge); });
}

// Binds the new re-paste chord in place of the old one and saves it; a failed save binds the
// old one again, so that this run and the next agree. The slot's lock is let go before the reply.
std::expected<void, std::string> swap_repaste(shell::App& app, settings::AppState& st, DictationKeys& state,
                                              const std::shared_ptr<ShortcutFacility>& shortcuts,
                                              const std::optional<KeyChord>& chord) {
  velto_base::sync::LockGuard lock(state.repaste_lock);
  // The slot is emptied first and filled again only after a registration succeeds, so on an early
  // return it names a chord that is really registered, or none. The old chord is unregistered
  // before the new one is tried, which also lets the user choose the same chord again.
  const std::optional<KeyChord> old = std::exchange(state.repaste_binding, std::nullopt);
  if (old && shortcuts) (void)shortcuts->unregister_chord(platform_chord(*old));
  if (chord) {
    // `shortcuts` is used here without a null test: change_repaste_shortcut refuses a chord when
    // there is no facility, and only clearing the shortcut gets this far without one.
    if (auto reg = register_repaste(app, *shortcuts, *chord); !reg) {
      // The saved chord stays, so it must keep working.
      std::string failure = "failed to register the re-paste shortcut: " + reg.error();
      if (old) {
        if (auto again = register_repaste(app, *shortcuts, *old); again) {
          state.repaste_binding = old;
        } else {
          failure += fmt::format(" (and the previous re-paste shortcut could not be registered again: {})", again.error());
        }
      }
      return std::unexpected(std::move(failure));
    }
    state.repaste_binding = chord;
  }
  // The chord's own text is saved and not the words the user typed, so one chord is stored in one
  // spelling. No chord saves an empty optional, which turns the shortcut off.
  const std::optional<std::string> value = chord ? std::optional<std::string>(chord_text(*chord)) : std::nullopt;
  auto saved = settings::change_settings(st, [&](velto_core::config::AppConfig& c) { c.repaste_shortcut = value; });
  if (!saved) {
    // The save failed: the previous chord is bound again, so that this run and the next agree.
    if (chord && shortcuts) (void)shortcuts->unregister_chord(platform_chord(*chord));
    state.repaste_binding.reset();
    if (old && shortcuts) {
      if (auto again = register_repaste(app, *shortcuts, *old); again) {
        state.repaste_binding = old;
      } else {
        return std::unexpected(fmt::format("{} (and the previous re-paste shortcut could not be registered again: {})",
                                           saved.error(), again.error()));
      }
    }
    // Returned also when the old chord is working again, because the change that was asked for did
    // not happen.
    return std::unexpected(saved.error());
  }
  return {};
}

}  // namespace

// Tests a chord for the meeting shortcut without binding or saving anything. It compares with
// dictation, then Markdown, then re-paste, and the first clash gives the error. A caller gets the
// parsed chord back and need not parse the text again.
std::expected<KeyChord, std::string> validate_meeting_shortcut(std::string_view shortcut, settings::AppState& st) {
  auto chord = parse_shortcut_chord(shortcut);
  if (!chord) return std::unexpected(chord.error());
  // Each setting is read under the lock on its own; the comparison runs unlocked.
  std::string dictate;
  {
    velto_base::sync::LockGuard lock(st.settings_lock);
    dictate = st.config.dictate_shortcut;
  }
  // A saved dictation text that does not parse stands for the default chord, since that is what
  // gets bound in its place. The default is therefore taken as well.
  if (parse_shortcut_chord(dictate).value_or(default_dictate_chord()) == *chord) {
    return std::unexpected(chord_conflict_text(*chord, "dictation", kDictationPlace));
  }
  std::optional<std::string> markdown;
  {
    velto_base::sync::LockGuard lock(st.settings_lock);
    // A Markdown shortcut that is turned off keeps its text in the settings but occupies no key,
    // so it is left out of the comparison.
    if (st.config.markdown_enabled) markdown = st.config.markdown_shortcut;
  }
  if (markdown) {
    if (auto md = parse_shortcut_chord(*markdown); md && *md == *chord) {
      return std::unexpected(chord_conflict_text(*chord, "clean-to-Markdown", kDictationPlace));
    }
  }
  std::optional<std::string> repaste;
  {
    velto_base::sync::LockGuard lock(st.settings_lock);
    repaste = st.config.repaste_shortcut;
  }
  if (repaste) {
    if (auto rp = parse_shortcut_chord(*repaste); rp && *rp == *chord) {
      return std::unexpected(chord_conflict_text(*chord, "re-paste", kDictationPlace));
    }
  }
  return *chord;
}

// Stops the Markdown binding and makes it anew from the settings. Each early return therefore
// leaves the key unbound, which is the wanted result when Markdown is off. `dictate` is the
// dictation chord to compare with when the saved one is not the one in force; empty means use the
// saved one. set_dictate_shortcut calls this while holding dictate_lock, so code that holds
// markdown_lock or repaste_lock must not then take dictate_lock, or the two could deadlock.
std::expected<void, std::string> rebind_markdown_shortcut(DictationKeys& state, shell::App& app,
                                                          std::optional<KeyChord> dictate) {
  velto_base::sync::LockGuard md_lock(state.markdown_lock);
  if (auto old = std::move(state.markdown_binding)) old->stop();
  auto st = app.states().settings;
  if (!st) {
    return std::unexpected(
        std::string("app settings unavailable (should not happen -- AppState is managed for the app's whole life)"));
  }
  const auto texts = shortcut_texts(*st);
  if (!texts.markdown_enabled) return {};
  if (!dictate) dictate = parse_shortcut_chord(texts.dictate).value_or(default_dictate_chord());
  auto markdown = parse_shortcut_chord(texts.markdown);
  if (!markdown) return std::unexpected(markdown.error());
  if (*markdown == *dictate) return std::unexpected(chord_conflict_text(*markdown, "dictation", kDictationPlace));
  {
    velto_base::sync::LockGuard rp_lock(state.repaste_lock);
    // This asks the live slot and not the settings, because what matters is the chord that is
    // registered now. The lock is dropped before the Markdown chord is bound.
    if (state.repaste_binding && *state.repaste_binding == *markdown) {
      return std::unexpected(chord_conflict_text(*markdown, "re-paste", kDictationPlace));
    }
  }
  auto shortcuts = shortcut_facility(state);
  if (!shortcuts) {
    return std::unexpected(std::string("failed to register the Markdown shortcut: ") +
                           HotkeyError::registration("this desktop offers no global shortcuts").message());
  }
  auto bound = bind_markdown_chord(std::move(shortcuts), *markdown, state.driver_tx, hold_of(state));
  if (!bound) return std::unexpected("failed to register the Markdown shortcut: " + bound.error().message());
  state.markdown_binding = std::move(*bound);
  return {};
}

// Replaces the dictation chord in four steps: refuse what cannot work, end a running recording,
// bind the new chord, save it. Binding comes before saving so that a chord the desktop refuses
// never reaches the settings. `texts` keeps the shortcuts as they were on entry, and both ways
// back use it to find the previous chord.
std::expected<void, std::string> set_dictate_shortcut(shell::App& app, std::string_view shortcut) {
  auto st = app.states().settings;
  if (!st) return std::unexpected(std::string("app settings unavailable"));
  // A session that may not write settings refuses before anything is touched.
  if (auto guard = settings::settings_write_guard(*st); !guard) return std::unexpected(guard.error());
  auto state = app.states().dictation_keys.get();
  if (!state) return std::unexpected(std::string(kKeysInactive));
  auto shortcuts = shortcut_facility(*state);
  auto chord = parse_shortcut_chord(shortcut);
  if (!chord) return std::unexpected(chord.error());
  const auto texts = shortcut_texts(*st);
  // Only an enabled Markdown shortcut can clash. The re-paste and meeting chords are tested next,
  // all before the current binding is touched, so a refusal here leaves dictation as it was.
  if (texts.markdown_enabled) {
    if (auto md = parse_shortcut_chord(texts.markdown); md && *md == *chord) {
      return std::unexpected(chord_conflict_text(*chord, "clean-to-Markdown", kDictationPlace));
    }
  }
  {
    velto_base::sync::LockGuard lock(state->repaste_lock);
    if (state->repaste_binding && *state->repaste_binding == *chord) {
      return std::unexpected(chord_conflict_text(*chord, "re-paste", kDictationPlace));
    }
  }
  if (auto conflict = meeting_shortcut_conflict(*st, *chord)) return std::unexpected(*conflict);
  // Where the desktop's own settings bind the commands, the chord is what they show to bind.
  if (!shortcuts) {
    const auto text = chord_text(*chord);
    auto saved = settings::change_settings(*st, [&](velto_core::config::AppConfig& c) { c.dictate_shortcut = text; });
    if (!saved) return std::unexpected(saved.error());
    velto_base::logging::info("velto_app::settings", "dictate shortcut changed", {{"requested", shortcut}});
    return {};
  }

  // A dictation in flight ends and delivers before its key goes away.
  std::optional<EdgeKey> recording;
  {
    // The role is copied out and the tracker's lock let go before the edge is sent. The role tells
    // which key began the capture, so the end edge is for the Markdown key if that one started it.
    velto_base::sync::LockGuard lock(state->chord_tracker->mu);
    if (state->chord_tracker->tracker.phase == velto_core::dictation::ChordPhase::Capturing) {
      recording = state->chord_tracker->tracker.role;
    }
  }
  if (recording) {
    // No null tests are needed: shortcut_facility returned a facility, and it can do so only when
    // both the services and the platform are set.
    const auto* clock = state->services->platform->clock;
    if (state->driver_tx.try_send(KeyEdge{*recording, EdgeKind::Ended, clock->monotonic(), std::nullopt}) ==
        velto_base::thread::TrySend::Closed) {
      velto_base::logging::error(kTarget,
                                 "failed to enqueue the stop-and-deliver edge while rebinding the dictate shortcut "
                                 "mid-recording; the driver's event channel is closed (driver thread gone) -- the "
                                 "in-flight dictation will not be finished");
    }
  }

  // Both results start as success. If the new chord binds, they stay so; if it fails, `bound`
  // holds that error; if the old chord then fails too, `restored` holds the second one. The
  // warnings and the reply below read the pair.
  std::expected<void, std::string> bound;
  std::expected<void, std::string> restored;
  std::string chord_saved;
  {
    velto_base::sync::LockGuard lock(state->dictate_lock);
    // The old source is stopped before the new chord is bound, so both never listen at once, and
    // rebinding the chord already in use does not compete with itself.
    if (state->dictate_source) state->dictate_source->stop();
    auto fresh = bind_dictate_chord(shortcuts, *chord, state->driver_tx, hold_of(*state));
    if (fresh) {
      state->dictate_source = std::move(*fresh);
    } else {
      bound = std::unexpected(fresh.error().message());
      const KeyChord previous = parse_shortcut_chord(texts.dictate).value_or(default_dictate_chord());
      auto again = bind_dictate_chord(shortcuts, previous, state->driver_tx, hold_of(*state));
      if (again) {
        state->dictate_source = std::move(*again);
      } else {
        restored = std::unexpected(again.error().message());
      }
    }
    if (auto warnings = app.states().dictation_warnings.get()) {
      if (note_dictate_rebind_outcome(*warnings, bound, restored)) attention::emit_settings_changed(app);
    }
    if (bound) {
      // The new chord is passed in because the settings still hold the old one at this point. With
      // the saved chord, a Markdown key equal to the new dictation chord would not be noticed. A
      // failure here is only a warning: the dictation shortcut itself works and the change goes
      // on.
      if (auto md = rebind_markdown_shortcut(*state, app, *chord); !md) {
        velto_base::logging::warn(kTarget,
                                  "the clean-to-Markdown binding could not be re-registered after the dictation "
                                  "shortcut changed; that key is inactive until it is rebound",
                                  {{"err", md.error()}});
      }
      chord_saved = chord_text(*chord);
    }
  }
  if (!bound) {
    // A success in `restored` means the old chord was bound again, so the user is told that it
    // still works. Otherwise both errors are shown, as no dictation chord is bound.
    if (restored) return std::unexpected(fmt::format("{}. Your previous shortcut is still active.", bound.error()));
    return std::unexpected(fmt::format(
        "{}. The previous shortcut could not be restored either ({}). Dictation is off until you set a working "
        "shortcut or restart Velto.",
        bound.error(), restored.error()));
  }
  auto saved = settings::change_settings(*st, [&](velto_core::config::AppConfig& c) { c.dictate_shortcut = chord_saved; });
  if (!saved) {
    // A failed save changes nothing: the saved chord is bound again, so that this run and the
    // next start agree on the key.
    const KeyChord previous = parse_shortcut_chord(texts.dictate).value_or(default_dictate_chord());
    // The first hold on this lock ended before the save, so it is taken again to put the previous
    // chord back. Markdown is then rebound against that chord too, since it was last checked
    // against the one that is being dropped.
    velto_base::sync::LockGuard lock(state->dictate_lock);
    if (state->dictate_source) state->dictate_source->stop();
    auto again = bind_dictate_chord(shortcuts, previous, state->driver_tx, hold_of(*state));
    if (!again) {
      // The source in the slot has been stopped and nothing replaces it, so it is dropped instead
      // of being kept as if it were bound.
      state->dictate_source.reset();
      return std::unexpected(fmt::format("{} (and the previous shortcut could not be bound again: {})", saved.error(),
                                         again.error().message()));
    }
    state->dictate_source = std::move(*again);
    if (auto md = rebind_markdown_shortcut(*state, app, previous); !md) {
      velto_base::logging::warn(kTarget, "the clean-to-Markdown binding could not be re-registered after a failed save",
                                {{"err", md.error()}});
    }
    return std::unexpected(saved.error());
  }
  velto_base::logging::info("velto_app::settings", "dictate shortcut changed", {{"requested", shortcut}});
  return {};
}

// Saves first and binds second, because rebind_markdown_shortcut takes both the switch and the
// chord from the settings. The rollback restores just those two fields, so `change` should touch
// no others: a further field would keep its new value after a failed binding.
std::expected<void, std::string> change_markdown_key(shell::App& app,
                                                     const std::function<void(velto_core::config::AppConfig&)>& change) {
  auto keys = keys_for(app);
  if (!keys) return std::unexpected(keys.error());
  auto& [st, state] = *keys;
  bool was_enabled = false;
  std::string was_shortcut;
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    was_enabled = st->config.markdown_enabled;
    was_shortcut = st->config.markdown_shortcut;
  }
  if (auto saved = settings::change_settings(*st, change); !saved) return std::unexpected(saved.error());
  // No dictation chord is passed, as the saved one is in force here. The same call serves as the
  // way back, since it reads whatever the settings hold once the rollback is saved.
  if (auto bound = rebind_markdown_shortcut(*state, app, std::nullopt); !bound) {
    auto rolled = settings::change_settings(*st, [&](velto_core::config::AppConfig& c) {
      c.markdown_enabled = was_enabled;
      c.markdown_shortcut = was_shortcut;
    });
    return std::unexpected(
        with_rollback(bound.error(), rolled, [&] { return rebind_markdown_shortcut(*state, app, std::nullopt); }));
  }
  return {};
}

// Saves the key and then binds it. An empty `key` turns hold-to-talk off: the old binding is
// stopped and nothing is bound in its place.
std::expected<void, std::string> change_hold_to_talk_key(shell::App& app, std::optional<velto_core::config::HoldToTalkKey> key) {
  auto keys = keys_for(app);
  if (!keys) return std::unexpected(keys.error());
  auto& [st, state] = *keys;
  std::optional<velto_core::config::HoldToTalkKey> was;
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    was = st->config.hold_to_talk_key;
  }
  auto saved = settings::change_settings(*st, [&](velto_core::config::AppConfig& c) { c.hold_to_talk_key = key; });
  if (!saved) return std::unexpected(saved.error());
  // A desktop that watches no key alone binds the key in its own settings (sway's lines), or
  // cannot at all: the setting and the desktop's words follow, with nothing to bind here.
  const auto* platform = state->services ? state->services->platform.get() : nullptr;
  // Only X11 goes on to bind the key here. When there is no platform at all this test is passed
  // over, and bind_hold_key reports the outcome with null hooks.
  if (platform && platform->shortcut_service != velto_platform::hotkeys::ShortcutService::X11) {
    if (auto warnings = app.states().dictation_warnings.get()) warnings->set_desktop_warning(desktop_keys_warning(*platform, key));
    return {};
  }
  if (auto bound = bind_hold_key(*state, key); !bound) {
    // `was` was read before the save, so the setting and the key both return to the value from
    // before this call, also when that value was no key.
    auto rolled = settings::change_settings(*st, [&](velto_core::config::AppConfig& c) { c.hold_to_talk_key = was; });
    return std::unexpected(with_rollback(bound.error(), rolled, [&] { return bind_hold_key(*state, was); }));
  }
  return {};
}

// An empty `shortcut` clears the re-paste chord and skips the parsing and the clash tests. A given
// one must pass them all before swap_repaste lets go of the chord in use.
std::expected<void, std::string> change_repaste_shortcut(shell::App& app, const std::optional<std::string>& shortcut) {
  auto keys = keys_for(app);
  if (!keys) return std::unexpected(keys.error());
  auto& [st, state] = *keys;
  auto shortcuts = shortcut_facility(*state);
  std::optional<KeyChord> chord;
  if (shortcut) {
    auto parsed = parse_shortcut_chord(*shortcut);
    if (!parsed) return std::unexpected(parsed.error());
    chord = *parsed;
    const auto texts = shortcut_texts(*st);
    if (auto dictate = parse_shortcut_chord(texts.dictate); dictate && *dictate == *chord) {
      return std::unexpected(chord_conflict_text(*chord, "dictation", kDictationPlace));
    }
    if (auto md = parse_shortcut_chord(texts.markdown); texts.markdown_enabled && md && *md == *chord) {
      return std::unexpected(chord_conflict_text(*chord, "clean-to-Markdown", kDictationPlace));
    }
    // A chord needs a facility to register with, while clearing does not, so this refusal stands
    // inside the branch for a given chord.
    if (!shortcuts) return std::unexpected("failed to register the re-paste shortcut: this desktop offers no global shortcuts");
  }
  return swap_repaste(app, *st, *state, shortcuts, chord);
}

}  // namespace velto_app_lib::dictation
