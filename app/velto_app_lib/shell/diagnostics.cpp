/*
 * Connects the app's settings, paths and services to the panic hook, trace sinks and crash
 * reporter. The hook, the sink factory and the reporter are given the same release text, so their
 * output names the same build. The sink choice reads the settings once, while the reporter's sink
 * is looked up through the hotkey state.
 */
#include "velto_app_lib/shell/diagnostics.hpp"

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/crash_report/panic.hpp"
#include "velto_core/telemetry/forwarding_sink.hpp"
#include "velto_build/revision.hpp"

namespace velto_app_lib::shell {

std::string release_text() { return fmt::format("{}+{}", context::kVersion, VELTO_GIT_REVISION); }

void install_crash_capture(const std::filesystem::path& crashes_dir) {
  velto_core::crash_report::install_panic_hook(release_text(), crashes_dir);
}

velto_core::telemetry::SharedTraceSink choose_trace_sink(const App& app, settings::AppState& state) {
  bool enabled = false;
  std::string endpoint;
  {
    // Flag and endpoint are copied under one lock so they belong together, and the lock is
    // released before the factory is called.
    std::lock_guard lock(state.settings_lock);
    enabled = state.config.telemetry_enabled;
    endpoint = state.config.telemetry_endpoint;
  }
  if (app.services().make_trace_sink) {
    // A missing factory and a null sink from it both fall through to the tracing sink below.
    if (auto sink = app.services().make_trace_sink(enabled, endpoint, release_text())) return sink;
  }
  return std::make_shared<velto_core::telemetry::TracingTraceSink>();
}

void start_crash_reports(App& app) {
  auto hotkeys = app.state<hotkey::HotkeyState>();
  if (!hotkeys) return;
  if (!app.paths().log_dir) {
    velto_base::logging::warn("velto_app::settings", "no log dir; crash reports are not sent",
                              {{"err", "the log folder is unknown"}});
    return;
  }
  if (!app.services().start_crash_reporter) return;
  // The reporter runs for a minute or more; it follows the sink the dictation side holds now,
  // which a change of the telemetry setting replaces.
  auto sink = std::make_shared<velto_core::telemetry::ForwardingTraceSink>(
      [weak = std::weak_ptr<hotkey::HotkeyState>(hotkeys)]() -> velto_core::telemetry::SharedTraceSink {
        // Holding the state weakly keeps the reporter from prolonging its life; once it is gone,
        // the lookup yields null.
        auto h = weak.lock();
        return h ? h->sink() : nullptr;
      });
  app.services().start_crash_reporter(*app.paths().log_dir / "crashes", release_text(), std::move(sink));
}

}  // namespace velto_app_lib::shell
