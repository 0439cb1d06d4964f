/*
 * Turns quit requests and window events into an orderly end. A quit while idle exits at once; with
 * a live meeting it goes through a question, then a helper thread that stops the meeting, and only
 * then the exit. When the run loop ends, the window's frame is saved, a meeting still live is
 * stopped, the exit flag is raised and the hotkey state's sink is drained, in that order.
 */
#include "velto_app_lib/shell/quit.hpp"

#include <chrono>
#include <cstdio>
#include <thread>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/hotkey/hotkey_state.hpp"
#include "velto_app_lib/level_meter/level_meter.hpp"
#include "velto_app_lib/meeting/meeting_state.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/helpers.hpp"
#include "velto_app_lib/shell/states.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_app_lib/window_state/window_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::shell {

using namespace std::chrono_literals;
using window_lifecycle::AppPage;

void stop_meeting_for_quit(App& app) {
  auto handle = meeting::request_meeting_stop(app, meeting::MeetingControlCode::Stop);
  if (!handle) return;
  // A handle without a wait function counts as not sealed; otherwise the wait gets 4 s, so a slow
  // meeting does not hold the quit for good.
  const bool sealed = handle->wait ? handle->wait(4s) : false;
  velto_base::logging::info("velto_app::window", "the meeting was stopped to quit",
                            {{"meeting_id", handle->meeting_id}, {"sealed", sealed}});
}

void quit_velto(App& app) {
  if (!meeting::meeting_is_live(app)) {
    app.shell().exit(0);
    return;
  }
  // A failure here is only logged: the question is asked all the same.
  if (auto r = window_lifecycle::show_main_window(app, AppPage::MeetingsRecorder); !r) {
    velto_base::logging::warn("velto_app::window", "could not show the Recorder before asking to quit", {{"err", r.error()}});
  }
  app.shell().ask(app.context().config.product_name, "Stop the meeting and quit?", "Stop and quit", "Keep recording",
                  "main", [&app](bool stop) {
                    if (!stop) return;
                    // The stop can take about 19 s, 4 s for the seal and 15 s for the session, so
                    // it runs away from the thread that delivers the answer.
                    auto t = velto_base::thread::spawn("quit-stop-meeting", [&app] {
                      stop_meeting_for_quit(app);
                      const auto start = std::chrono::steady_clock::now();
                      // The session's thread can outlast the seal, so the counter is polled every
                      // 100 ms until it is zero or 15 s have passed.
                      while (meeting::meeting_session_active().load() != 0 &&
                             std::chrono::steady_clock::now() - start < 15s) {
                        std::this_thread::sleep_for(100ms);
                      }
                      app.shell().exit(0);
                    });
                    if (!t) {
                      velto_base::logging::warn("velto_app::window", "could not stop the meeting to quit",
                                                {{"err", t.error()}});
                    } else {
                      t->detach();
                    }
                  });
}

void on_run_exit(App& app) {
  window_state::window_state_store(app);
  stop_meeting_for_quit(app);
  velto_base::logging::info("velto_app", "the application shuts down on the run loop's exit event");
  // Raised before the signal, so background work woken by it can already see that the program is
  // exiting.
  app_exiting().store(true);
  signal_llm_preemption();
  if (auto hotkeys = app.state<hotkey::HotkeyState>()) {
    if (auto sink = hotkeys->sink()) sink->drain(1500ms);
  }
}

void on_window_event(App& app, std::string_view label, velto_platform::desktop::WindowEventKind kind) {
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
  // The overlay is done once hidden; the saved frame and the running level tests belong to the
  // main window.
  if (label != "main") return;
  window_state::window_state_store(app);
  if (level_meter::take_level_monitor(app)) app.emit("diagnostics-level-meter-ended", "null");
  if (auto m = app.state<meeting::MeetingState>()) {
    std::function<void()> stop;
    {
      std::lock_guard lock(m->lock);
      // Taken out under the lock but called after its release, so the callback may take the lock
      // itself. The exchange leaves null, so a second close finds nothing to stop.
      stop = std::exchange(m->level_test_stop, nullptr);
    }
    if (stop) stop();
  }
}

void on_second_instance(App& app, const std::vector<std::string>&, const std::string&) {
  if (auto r = window_lifecycle::show_main_window(app, std::nullopt); !r) {
    std::fprintf(stderr, "[single-instance] showing the app window failed: %s\n", r.error().c_str());
  }
}

}  // namespace velto_app_lib::shell
