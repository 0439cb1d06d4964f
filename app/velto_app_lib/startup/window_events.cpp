#include "velto_app_lib/startup/window_events.hpp"

#include <chrono>
#include <cstdio>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_app_lib/window_state/window_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::startup {

using namespace std::chrono_literals;

void on_run_exit(shell::App& app) {
  window_state::window_state_store(app);
  window_lifecycle::stop_meeting_for_quit(app);
  velto_base::logging::info("velto_app", "the application shuts down on the run loop's exit event");
  app.process().exiting.store(true);
  app.process().llm_preemption.signal();
  // None only when the loop ended before start-up got this far.
  if (auto services = app.states().services) {
    if (auto sink = services->sink()) sink->drain(1500ms);
  }
}

void on_window_event(shell::App& app, std::string_view label, velto_platform::desktop::WindowEventKind kind) {
  using velto_platform::desktop::WindowEventKind;
  if (kind == WindowEventKind::Focused) {
    if (label != "main") return;
    attention::refresh_attention(app);
    app.runtime().spawn("calendar prompt reset", [&app] { calendar::reset_calendar_prompt_state(app); });
    return;
  }
  if (label != "main" && label != "overlay") return;
  // Closing only hides: the window and its page stay alive.
  if (auto w = app.shell().window(label)) (void)w->hide();
  if (label != "main") return;
  window_state::window_state_store(app);
  if (level_meter::take_level_monitor(app)) app.emit("diagnostics-level-meter-ended", "null");
  if (auto m = app.states().meetings) {
    std::function<void()> stop;
    {
      velto_base::sync::LockGuard lock(m->lock);
      stop = std::exchange(m->level_test_stop, nullptr);
    }
    if (stop) stop();
  }
}

void on_second_instance(shell::App& app, const std::vector<std::string>&, const std::string&) {
  if (auto r = window_lifecycle::show_main_window(app, std::nullopt); !r) {
    std::fprintf(stderr, "[single-instance] showing the app window failed: %s\n", r.error().c_str());
  }
}

}  // namespace velto_app_lib::startup
