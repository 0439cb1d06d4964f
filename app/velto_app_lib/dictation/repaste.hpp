#pragma once
// Re-paste: the re-paste key types the newest dictation's final text again, without recording.
// One job per key-down on the blocking pool; jobs never wait for a delivery in progress.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "velto_core/history/trace_store.hpp"
#include "velto_core/inject/paste.hpp"
#include "velto_core/pipeline_runner/delivery_form.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::dictation {

struct RepasteResult {
  std::string trace_id;
  velto_core::pipeline_runner::InjectionForm outcome;
};

// Nothing while a wipe runs, when history cannot be read or is empty, or when the newest
// entry kept no final text; never looks past the newest entry nor at its raw text.
std::optional<RepasteResult> repaste_latest_dictation(velto_core::history::TraceStore& store, bool wipe_in_progress,
                                                      velto_core::inject::PasteCombo combo,
                                                      velto_core::inject::TextInjector& injector);

// The delivery report that decides on the user's notice (delivery outcome, trace id, whether
// the text is kept in history).
using DeliveryReport =
    std::function<void(const velto_core::pipeline_runner::InjectionForm&, const std::string&, bool)>;

// What one re-paste job needs of the dictation side.
struct RepasteInputs {
  std::shared_ptr<velto_core::history::TraceStore> trace_store;
  std::shared_ptr<std::atomic<bool>> wipe_in_progress;
  std::shared_ptr<velto_core::inject::TextInjector> injector;
  // The settings, for the paste keys; none: standard paste.
  std::shared_ptr<settings::AppState> app_state;
  // The program's sink in force now; null once the program's services are gone.
  std::function<velto_core::telemetry::SharedTraceSink()> trace_sink;
  DeliveryReport report_delivery;
};

// The paste keys of the settings, read under the settings lock; standard without settings.
velto_core::inject::PasteCombo paste_combo_setting(const std::shared_ptr<settings::AppState>& app_state);

// The whole job; `inputs` absent when the dictation side did not start this session.
void repaste_job(const std::optional<RepasteInputs>& inputs);

}  // namespace velto_app_lib::dictation
