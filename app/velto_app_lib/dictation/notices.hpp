#pragma once
// The dictation side's notices: the report after every delivery, and the once-per-dictation
// failure report. They are posted through the one notice path (notice/notice.hpp).
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_core/dictation/live_failure.hpp"
#include "velto_core/pipeline_runner/inject.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::dictation {

using window_lifecycle::AppPage;

struct DeliveryPasted {};
struct DeliveryClipboard {
  std::string reason;
  velto_core::trace::ClipboardFallbackCause cause;
};
struct DeliveryFailed {
  std::string error;
};
using DeliveryOutcome = std::variant<DeliveryPasted, DeliveryClipboard, DeliveryFailed>;

void report_delivery_outcome(shell::App& app, const DeliveryOutcome& outcome, std::string_view trace_id,
                             bool kept_in_history);
DeliveryOutcome delivery_outcome_of(const decltype(velto_core::pipeline_runner::InjectionResult::form)& form);

// A dictation that could not be saved to history: the first of the run posts
// "history-not-saved" saying why in plain words; every one keeps the settings view's warning.
void tell_history_not_saved(shell::App& app, std::string_view trace_id, std::string_view in_words);

// Takes the slot's failure message once: logs it, posts "dictation-failure" and hides the
// overlay with "failed". Nothing at all when there is no message to take.
void report_dictation_failure(shell::App& app, std::string_view trace_id, velto_core::dictation::LiveFailureSlot& slot);

inline constexpr std::string_view kDictationFailedTitle = "Velto: dictation failed";
inline constexpr std::string_view kDictationFailedBody =
    "Your dictation couldn't be completed and was not delivered. Try again, or report a bug in Settings › About if "
    "this keeps happening.";

}  // namespace velto_app_lib::dictation
