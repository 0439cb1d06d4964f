/*
 * Binds the keys that drive dictation and keeps the resulting bindings in the shared key state,
 * each under its own lock. The dictate chord is bound first and is the only one whose failure is
 * returned as an error; the Markdown, hold-to-talk and re-paste keys are optional, and a failure
 * there is logged and passed over. The order matters, because later chords are checked against the
 * earlier ones. A press of the re-paste shortcut later starts a background job, which looks up the
 * dictation services at that moment.
 */
#include "velto_app_lib/dictation/bind_keys.hpp"

#include <fmt/format.h>

#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/dictation/notices.hpp"
#include "velto_app_lib/dictation/repaste.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::dictation {

using velto_core::dictation::HoldToTalkKey;

std::expected<void, std::string> bind_dictation_keys(shell::App& app, DictationKeys& state, machine::Machine& platform,
                                                     DictationWarnings& warnings, const KeySettings& keys,
                                                     const EdgeSender& tx) {
  // The dictate chord, the default when the setting does not parse.
  KeyChord dictate;
  if (auto c = parse_shortcut_chord(keys.dictate)) {
    dictate = *c;
  } else {
    velto_base::logging::warn(kTarget,
                              "the configured dictate shortcut is not a valid chord; the default chord is used for this "
                              "session",
                              {{"shortcut", keys.dictate}, {"err", c.error()}});
    // The default takes the configured chord's place in the clash checks below as well, so a
    // Markdown or re-paste key set to the default chord is refused in this case.
    dictate = default_dictate_chord();
  }
  // What this desktop's keys give and what not, whatever binds below. Without a shortcut
  // service the desktop's own shortcut settings run our commands, and the driver runs for them.
  warnings.set_desktop_warning(desktop_keys_warning(platform, keys.hold_key));
  // Returning here is a success: none of the four keys is bound, and platform.shortcuts can be
  // used without a check from here on.
  if (!platform.shortcuts) {
    velto_base::logging::warn(kTarget,
                              "this desktop offers no global shortcuts; dictation follows the commands bound in its own "
                              "shortcut settings");
    return {};
  }
  // The same hold is given to the dictate chord and the Markdown chord, so both treat a held key
  // alike.
  const ShortcutHold hold = dictate_hold(platform, state);
  auto bound = bind_dictate_chord(platform.shortcuts, dictate, tx, hold);
  if (!bound) return std::unexpected("failed to start hotkey source: " + bound.error().message());
  {
    // The binding is made before the lock is taken, so the lock covers no more than the
    // assignment.
    velto_base::sync::LockGuard lock(state.dictate_lock);
    state.dictate_source = std::move(*bound);
  }
  // The clean-to-Markdown key; one that cannot be bound stays inactive.
  std::optional<KeyChord> markdown_chord;
  if (keys.markdown_enabled) {
    // Collects the cause from whichever step fails (parsing, the clash check or the binding), so
    // that one log call below serves all three.
    std::optional<std::string> reason;
    auto md = parse_shortcut_chord(keys.markdown);
    if (!md) {
      reason = md.error();
    } else {
      // Remembered as soon as it parses, even if the key then fails to bind. A re-paste shortcut
      // set to the same chord is therefore still refused below, although the Markdown key itself
      // is inactive.
      markdown_chord = *md;
      if (*md == dictate) {
        // Caught before binding, since one chord cannot mean both dictation and clean-to-Markdown.
        reason = chord_conflict_text(*md, "dictation", "Dictation › Settings");
      } else if (auto b = bind_markdown_chord(platform.shortcuts, *md, tx, hold); !b) {
        reason = b.error().message();
      } else {
        velto_base::sync::LockGuard lock(state.markdown_lock);
        state.markdown_binding = std::move(*b);
      }
    }
    if (reason) {
      velto_base::logging::warn(kTarget,
                                "the clean-to-Markdown binding could not be registered; this key is inactive for this "
                                "session and dictation is unaffected",
                                {{"reason", *reason}});
    }
  }
  // The hold-to-talk key; one that cannot be bound leaves a warning. A desktop whose shortcut
  // service watches no key alone (KDE's, the portal's) said so in its own words above.
  if (keys.hold_key && platform.shortcut_service == velto_platform::hotkeys::ShortcutService::X11) {
    const auto key = static_cast<HoldToTalkKey>(*keys.hold_key);
    // Goes through the key hooks and not the shortcut service, since this is a single key and not
    // a chord. It is given the same chord tracker that dictate_hold hands to the chords.
    auto b = bind_hold_to_talk_key(platform.key_hooks, key, state.chord_tracker, tx, state.hold_session);
    if (b) {
      velto_base::sync::LockGuard lock(state.hold_lock);
      state.hold_binding = std::move(*b);
    } else {
      const auto text = b.error().message();
      velto_base::logging::warn(kTarget, "the hold-to-talk key binding could not be registered; the key is inactive for this session",
                                {{"err", text}});
      // The dictate chord has been bound by the time this is reached, as its failure returns
      // early; that is what lets the message say that the regular shortcut still works.
      warnings.set_push_to_talk_warning(
          WarningKind::HoldToTalkKey,
          fmt::format("The hold-to-talk key ({}) could not be registered ({}). Your regular dictate shortcut still "
                      "works; try a different hold-to-talk key in Dictation › Settings, or restart Velto.",
                      hold_key_display_name(key), text));
    }
  }
  // The re-paste shortcut; one that clashes or cannot be bound stays inactive.
  if (keys.repaste) {
    // Parse and registration failures are logged on the spot, and the two clashes go through
    // inactive to the log call at the end, so a failure is logged once.
    auto rp = parse_shortcut_chord(*keys.repaste);
    std::optional<std::string> inactive;
    if (!rp) {
      velto_base::logging::warn(kTarget, "the re-paste shortcut is not a valid chord and is inactive for this session",
                                {{"shortcut", *keys.repaste}, {"err", rp.error()}});
    } else if (*rp == dictate) {
      // Dictation is compared first, so if all three settings name one chord, the message gives
      // dictation as the other user.
      inactive = chord_conflict_text(*rp, "dictation", "Dictation › Settings");
    } else if (keys.markdown_enabled && markdown_chord && *rp == *markdown_chord) {
      inactive = chord_conflict_text(*rp, "clean-to-Markdown", "Dictation › Settings");
    } else {
      // The callback holds app by reference, so app has to outlive the registration. It passes the
      // edge on and drops the time.
      auto r = register_own_chord(*platform.shortcuts, *rp, ShortcutUse::Repaste, [&app](ShortcutState edge, velto_base::clock::MonoTime) {
        on_repaste_shortcut(app, edge);
      });
      if (!r) {
        velto_base::logging::warn(kTarget, "the re-paste shortcut could not be registered and is inactive for this session",
                                  {{"err", r.error()}});
      } else {
        velto_base::sync::LockGuard lock(state.repaste_lock);
        // Set only once registration has succeeded. What is kept is the chord itself, where the
        // other keys keep the object their bind call returned.
        state.repaste_binding = *rp;
      }
    }
    if (inactive) velto_base::logging::warn(kTarget, "the re-paste shortcut is inactive for this session", {{"reason", *inactive}});
  }
  return {};
}

// Gives an empty hold where the platform's shortcuts do not hold; otherwise the hold carries the
// tracker from the key state.
ShortcutHold dictate_hold(const machine::Machine& platform, const DictationKeys& state) {
  if (!shortcut_holds(platform)) return {};
  return ShortcutHold{kShortcutHeld, state.chord_tracker};
}

void on_repaste_shortcut(shell::App& app, ShortcutState state) {
  // Other edges are ignored, so pressing and releasing the shortcut pastes once.
  if (state != ShortcutState::Pressed) return;
  // The store lookup and the paste are handed to the runtime as blocking work, so the shortcut
  // callback returns without waiting for them. The job also refers to app, which must still exist
  // when it runs.
  app.runtime().spawn_blocking("re-paste", [&app] {
    // Stays empty when the dictation keys, their services or the injector are absent.
    std::optional<RepasteInputs> inputs;
    // Looked up for each job: the key works only while the dictation side runs.
    if (auto h = app.states().dictation_keys.get(); h && h->services && h->services->platform->injector) {
      RepasteInputs in;
      in.trace_store = h->services->trace_store;
      in.wipe_in_progress = h->services->wipe_in_progress;
      in.injector = h->services->platform->injector;
      in.app_state = app.states().settings;
      in.trace_sink = h->services->sink;
      // Translates the form the injection took into a delivery outcome before it is reported, and
      // passes the trace id and the kept flag through as they are.
      in.report_delivery = [&app](const velto_core::pipeline_runner::InjectionForm& form, const std::string& trace_id,
                                  bool kept) { report_delivery_outcome(app, delivery_outcome_of(form), trace_id, kept); };
      inputs = std::move(in);
    }
    // Called in either case, so the job itself has to deal with empty inputs.
    repaste_job(inputs);
  });
}

}  // namespace velto_app_lib::dictation
