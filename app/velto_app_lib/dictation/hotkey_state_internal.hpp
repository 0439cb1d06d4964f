#pragma once
// Shared by the hotkey state's start-up and the services it builds.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}

namespace velto_app_lib::dictation {

struct DictationPlatform;
struct DictationWarnings;
struct HotkeyState;

// An empty local cleanup service, made where its type is complete.
std::shared_ptr<local_cleanup::LocalCleanupService> new_local_cleanup_service();

template <class T>
T read_setting(settings::AppState& st, T velto_core::config::AppConfig::*field) {
  velto_base::sync::LockGuard lock(st.settings_lock);
  return st.config.*field;
}

// The local log sink, and the OTLP export beside it only while the user has telemetry on.
velto_core::telemetry::SharedTraceSink choose_trace_sink(const shell::App& app, settings::AppState& state);

// Builds the state's shared services: the speech engine lifecycle, the language-model gateway,
// the local model server and its cleanup service, the trace sink and the history store (an
// in-memory one, with a warning, when the file cannot be had).
[[nodiscard]] std::expected<void, std::string> start_dictation_services(shell::App& app,
                                                                        const std::shared_ptr<HotkeyState>& state,
                                                                        DictationPlatform& platform,
                                                                        DictationWarnings& warnings,
                                                                        const std::shared_ptr<settings::AppState>& st,
                                                                        std::optional<std::chrono::nanoseconds> idle);

}  // namespace velto_app_lib::dictation
