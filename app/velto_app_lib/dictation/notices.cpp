/*
 * Turns the end of a dictation into what the user sees: a notice, a fresh attention state, or a
 * hidden overlay. An injection result is first mapped to a delivery outcome, and the report of
 * that outcome updates the shared paste check, ends the onboarding row if it is still pending and
 * then posts. A pasted dictation posts no notice. Failures before delivery take their own route
 * through the live failure slot, and failed history writes through a shared warning that decides
 * whether to speak.
 */
#include "velto_app_lib/dictation/notices.hpp"

#include <fmt/format.h>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

bool first_dictation_pending(shell::App& app) {
  auto st = app.states().settings;
  if (!st) return false;
  velto_base::sync::LockGuard lock(st->settings_lock);
  return st->config.first_dictation_pending;
}

}  // namespace

// Only the clipboard fallback and the failure are looked for; whatever other form the result has
// counts as pasted. A new form that is not a success therefore needs its own branch here, or it
// would be reported as a paste.
DeliveryOutcome delivery_outcome_of(const decltype(velto_core::pipeline_runner::InjectionResult::form)& form) {
  namespace pr = velto_core::pipeline_runner;
  if (const auto* c = std::get_if<pr::InjectClipboardFallback>(&form)) return DeliveryClipboard{c->message, c->cause};
  if (const auto* f = std::get_if<pr::InjectFailed>(&form)) return DeliveryFailed{f->message};
  return DeliveryPasted{};
}

void report_delivery_outcome(shell::App& app, const DeliveryOutcome& outcome, std::string_view trace_id,
                             bool kept_in_history) {
  // The check keeps the cause of the last clipboard fallback. A paste clears the cause but leaves
  // its time, a fallback overwrites both, and a failed delivery leaves both as they were. The lock
  // ends with this block, before the attention refresh and the notices.
  if (auto check = app.states().paste_check) {
    velto_base::sync::LockGuard lock(check->lock);
    if (std::holds_alternative<DeliveryPasted>(outcome)) {
      check->last_cause.reset();
    } else if (const auto* c = std::get_if<DeliveryClipboard>(&outcome)) {
      check->last_at_unix_ms = now_unix_ms();
      check->last_cause = c->cause;
    }
  }
  // The first pasted dictation ends the onboarding's row; the settings file is written on the
  // blocking pool, once.
  if (std::holds_alternative<DeliveryPasted>(outcome) && first_dictation_pending(app)) {
    app.runtime().spawn_blocking("first-dictation", [&app] {
      // The settings are fetched again inside the job, since it runs later and on another thread
      // than the test that queued it.
      auto st = app.states().settings;
      if (!st) return;
      if (auto cleared = settings::clear_first_dictation_row(*st); !cleared) {
        velto_base::logging::warn("velto_app::onboarding", "could not clear the first-dictation row",
                                  {{"err", cleared.error()}});
      }
    });
  }
  attention::refresh_attention(app);
  if (const auto* c = std::get_if<DeliveryClipboard>(&outcome)) {
    notice::post_notice(app, trace_id, "Velto: copied to clipboard",
                fmt::format("Couldn't paste automatically ({}). Your dictation is on the clipboard, so paste it yourself.",
                            c->reason),
                AppPage::SettingsDevices, "injection-outcome");
  } else if (const auto* f = std::get_if<DeliveryFailed>(&outcome)) {
    notice::post_notice(app, trace_id, "Velto: delivery failed",
                fmt::format("Couldn't deliver your dictation ({}). {}", f->error,
                            kept_in_history ? "It's still in your history, so you can copy it from there."
                                            : "Velto will try to save it to your history."),
                AppPage::DictationHistory, "injection-outcome");
  }
}

void tell_history_not_saved(shell::App& app, std::string_view trace_id, std::string_view in_words) {
  // The failure is handed to the warning before anything else, so it is noted also when no notice
  // follows.
  if (!app.states().services->history_warning.note_write_failure(in_words)) return;
  notice::post_notice(app, trace_id, "Velto: dictations aren't being saved",
              fmt::format("Your dictations aren't being saved to your history because {}. They still paste as usual.",
                          in_words),
              AppPage::DictationHistory, "history-not-saved");
}

void report_dictation_failure(shell::App& app, std::string_view trace_id, velto_core::dictation::LiveFailureSlot& slot) {
  // The stage is read before the message is taken out of the slot, because it picks the page the
  // notice opens: the devices settings for a capture failure, the history for another stage or
  // none. Taking the message is what makes a second report of the same failure return early.
  const auto peeked = slot.live_failure_peek();
  auto message = slot.live_failure_take_message();
  if (!message) return;
  velto_base::logging::error(kTarget, "live dictation failed; nothing delivered",
                             {{"trace_id", trace_id}, {"message", *message}});
  const bool capture = peeked && peeked->first == velto_core::dictation::LiveFailureStage::Capture;
  notice::post_notice(app, trace_id, kDictationFailedTitle, kDictationFailedBody,
              capture ? AppPage::SettingsDevices : AppPage::DictationHistory, "dictation-failure");
  overlay::schedule_overlay_hide(app, overlay::DictationStatePayload::failed(false));
}

}  // namespace velto_app_lib::dictation
