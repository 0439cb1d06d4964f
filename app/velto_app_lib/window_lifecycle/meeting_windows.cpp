/*
 * Starts meetings and quits the application around them. Quitting without a live meeting exits at
 * once; otherwise the Recorder is shown and the user is asked. On agreement a separate thread
 * requests the stop, waits for sealing, and then checks repeatedly until the session has ended or
 * a deadline passes.
 */
#include "velto_app_lib/window_lifecycle/meeting_windows.hpp"

#include <chrono>

#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_app_lib::window_lifecycle {

using namespace std::chrono_literals;

void open_recorder_and_start_meeting(shell::App& app, meeting::live::MeetingStartOrigin origin,
                                     std::optional<meeting::live::MeetingInvite> invite) {
  auto started = meeting::live::start_meeting_from(app, origin, std::move(invite));
  if (started) return;
  // The refusal is sent before the window is shown, so it goes out even if showing fails, which is
  // merely logged.
  meeting::live::emit_meeting_start_refused(app, started.error());
  if (auto shown = show_main_window(app, AppPage::MeetingsRecorder); !shown) {
    velto_base::logging::warn("velto_app::meeting", "could not open the Recorder", {{"err", shown.error()}});
  }
}

void stop_meeting_for_quit(shell::App& app) {
  auto handle = meeting::request_meeting_stop(app, meeting::MeetingControlCode::Stop);
  if (!handle) return;
  // Blocks the calling thread for up to 4 s. A handle without a wait function counts as not
  // sealed; the result goes to the log and does not hold up quitting.
  const bool sealed = handle->wait ? handle->wait(4s) : false;
  velto_base::logging::info("velto_app::window", "the meeting was stopped to quit",
                            {{"meeting_id", handle->meeting_id}, {"sealed", sealed}});
}

namespace {

// Quits once the meeting session has ended, or at `give_up` whatever its state.
void exit_when_meeting_ended(shell::App& app, std::chrono::steady_clock::time_point give_up) {
  if (app.process().meeting_session_active.load() == 0 || std::chrono::steady_clock::now() >= give_up) {
    app.shell().exit(0);
    return;
  }
  // Checks again by timer instead of sleeping in a loop. give_up is passed on unchanged, so
  // repeated checks cannot push the deadline back.
  app.runtime().after("quit-wait-meeting", 100ms, [&app, give_up] { exit_when_meeting_ended(app, give_up); });
}

}  // namespace

void quit_velto(shell::App& app) {
  if (!meeting::meeting_is_live(app)) {
    app.shell().exit(0);
    return;
  }
  if (auto r = show_main_window(app, AppPage::MeetingsRecorder); !r) {
    velto_base::logging::warn("velto_app::window", "could not show the Recorder before asking to quit", {{"err", r.error()}});
  }
  app.shell().ask(app.context().config.product_name, "Stop the meeting and quit?", "Stop and quit", "Keep recording",
                  "main", [&app](bool stop) {
                    if (!stop) return;
                    // Stopping can block, so it gets its own thread rather than holding the one
                    // that delivers the answer. The detached thread and the later timer calls use
                    // app by reference, so app must outlive them.
                    auto t = velto_base::thread::spawn("quit-stop-meeting", [&app] {
                      stop_meeting_for_quit(app);
                      // The 15 s start after the stop has returned, so with the 4 s for sealing
                      // the two waits can reach about 19 s.
                      exit_when_meeting_ended(app, std::chrono::steady_clock::now() + 15s);
                    });
                    // If the thread cannot start, no stop is requested and Velto keeps running.
                    if (!t) {
                      velto_base::logging::warn("velto_app::window", "could not stop the meeting to quit",
                                                {{"err", t.error()}});
                    } else {
                      t->detach();
                    }
                  });
}

}  // namespace velto_app_lib::window_lifecycle
