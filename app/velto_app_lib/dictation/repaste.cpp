/*
 * Sends the newest dictation's final text through the injector once more, then tells the telemetry
 * sink and the delivery report. The job reads the wipe flag and the paste keys first and hands
 * both to the lookup. An empty result ends the job with a log line, without usage signal or
 * report. A delivery that failed is still a result, so it is logged, counted and reported like a
 * successful one.
 */
#include "velto_app_lib/dictation/repaste.hpp"

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {
namespace log = velto_base::logging;
using velto_core::pipeline_runner::InjectionForm;
}  // namespace

std::optional<RepasteResult> repaste_latest_dictation(velto_core::history::TraceStore& store, bool wipe_in_progress,
                                                      velto_core::inject::PasteCombo combo,
                                                      velto_core::inject::TextInjector& injector) {
  // Tested before the store is touched, so a wipe costs no history read and cannot cause the
  // warning below.
  if (wipe_in_progress) return std::nullopt;
  auto newest = store.recent(1);
  if (!newest) {
    log::warn(kTarget, "re-paste: could not read history", {{"err", newest.error().text()}});
    return std::nullopt;
  }
  if (newest->empty()) return std::nullopt;
  auto& entry = newest->front();
  if (!entry.cleaned_text || entry.cleaned_text->empty()) return std::nullopt;
  const std::string text = std::move(*entry.cleaned_text);
  auto delivered = injector.deliver_text_now(text, combo);
  return RepasteResult{std::move(entry.trace.trace_id), velto_core::pipeline_runner::injection_form_of(delivered)};
}

velto_core::inject::PasteCombo paste_combo_setting(const std::shared_ptr<settings::AppState>& app_state) {
  if (!app_state) return velto_core::inject::PasteCombo::Standard;
  // Held just while the one value is copied, so the lock is free again before the delivery starts.
  velto_base::sync::LockGuard lock(app_state->settings_lock);
  return app_state->config.paste_combo;
}

void repaste_job(const std::optional<RepasteInputs>& inputs) {
  if (!inputs) {
    log::warn(kTarget, "re-paste: DictationKeys not available this session");
    return;
  }
  // A missing flag counts as no wipe. The flag is read once, so the log line below gives the
  // reason the lookup acted on, even if the flag changes meanwhile.
  const bool wiping = inputs->wipe_in_progress && inputs->wipe_in_progress->load();
  const auto combo = paste_combo_setting(inputs->app_state);
  auto store = inputs->trace_store;
  // No store ends like an empty history. With a store, the injector must be set too.
  auto result = store ? repaste_latest_dictation(*store, wiping, combo, *inputs->injector) : std::nullopt;
  if (!result) {
    if (wiping) {
      log::info(kTarget, "re-paste: skipped -- \"Remove all data\" is in progress");
    } else {
      log::info(kTarget,
                "re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)");
    }
    return;
  }
  log::info(kTarget, "re-paste completed",
            {{"outcome", velto_core::pipeline_runner::injection_form_text(result->outcome)},
             {"trace_id", result->trace_id}});
  if (inputs->trace_sink) {
    if (auto sink = inputs->trace_sink()) {
      sink->record_usage_signal(
          velto_core::telemetry::UsageSignal{velto_core::telemetry::UsageSignal::Feature{velto_core::telemetry::FeatureUse::Repaste}});
    }
  }
  // The text came out of the history, hence `true` for kept.
  if (inputs->report_delivery) inputs->report_delivery(result->outcome, result->trace_id, true);
}

}  // namespace velto_app_lib::dictation
