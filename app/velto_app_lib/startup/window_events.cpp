#include "velto_app_lib/startup/window_events.hpp"

#include <chrono>
#include <cstdio>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_app_lib/window_state/window_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_app_lib/shell/events.hpp"

namespace velto_app_lib::startup {

using namespace std::chrono_literals;

namespace {

// The checks that listen to the microphone or the call for the main window: they end with it.
void stop_level_checks(shell::App& app) {
  if (level_meter::take_level_monitor(app)) (void)shell::emit(app, shell::events::kLevelMeterEnded, {});
  if (auto m = app.states().meetings) {
    std::function<void()> stop;
    {
      velto_base::sync::LockGuard lock(m->lock);
      stop = std::exchange(m->level_test_stop, nullptr);
    }
    if (stop) stop();
  }
}

}  // namespace

void on_run_exit(shell::App& app) {
  window_state::window_state_store(app);
  window_lifecycle::stop_meeting_for_quit(app);
  // A level check still listening would hold the program's end until its own time is up.
  stop_level_checks(app);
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
    // A user who added a model from a terminal comes back to the window.
    app.runtime().spawn("model pins", [&app] { settings::take_up_changed_model_pins(app); });
    return;
  }
  if (label != "main" && label != "overlay") return;
  // Closing only hides: the window and its page stay alive.
  if (auto w = app.shell().window(label)) (void)w->hide();
  if (label != "main") return;
  window_state::window_state_store(app);
  stop_level_checks(app);
}

void serve_later_launches(shell::App& app, velto_platform::desktop::InstanceListener& listener) {
  listener.deliver_to([app = &app](velto_platform::desktop::SecondLaunch launch) {
    (void)app->shell().post([app, launch = std::move(launch)] { on_second_instance(*app, launch.args, launch.cwd); });
  });
}

void on_second_instance(shell::App& app, const std::vector<std::string>& args, const std::string&) {
  // A command from the desktop's shortcut settings acts without bringing the window forward.
  if (auto action = launch_action(args); action && *action) {
    perform_launch_action(app, **action);
    return;
  }
  if (auto r = window_lifecycle::show_main_window(app, std::nullopt); !r) {
    std::fprintf(stderr, "[single-instance] showing the app window failed: %s\n", r.error().c_str());
  }
}

}  // namespace velto_app_lib::startup
