/*
 * Resolves the local cleanup runtime for the chosen model at a quiet moment. One entry point loops
 * on its caller's thread with a given pause; the other polls from a repeating runtime task and
 * hands the work to the blocking pool. Both use the same busy check and give up when the program
 * is exiting.
 */
#include "velto_app_lib/dictation/speed_check.hpp"

#include <chrono>

#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/dictation/prewarm.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::dictation {
namespace {

// Whether the check must wait: it measures the machine, so it wants a quiet moment.
bool speed_check_waits(shell::App& app) {
  std::shared_ptr<std::atomic<bool>> wipe;
  // Without the hotkey state the pointer stays null, and the busy check goes ahead without a wipe
  // flag.
  if (auto h = app.states().hotkeys.get()) wipe = h->wipe_in_progress;
  return maintenance::background_work_busy(app, wipe);
}

void run_speed_check(shell::App& app) {
  auto hotkeys = app.states().hotkeys.get();
  if (!hotkeys) return;
  auto& service = *hotkeys->local_cleanup_service;
  auto entry = service.chosen_model ? service.chosen_model() : std::nullopt;
  // No model chosen ends the check quietly; neither entry point tries again.
  if (!entry) return;
  if (auto r = ensure_local_cleanup_runtime(service, *entry); !r) {
    velto_base::logging::debug("velto_app::speed_check", "the local cleanup runtime could not be resolved",
                               {{"reason", velto_core::llm::local_runtime::failure_kind_name(r.error())}});
  }
}

}  // namespace

void speed_check_thread(shell::App& app, const std::function<void()>& pause) {
  // An exiting program has no quiet moment.
  for (;;) {
    // Tested again after each pause, so an exit during the wait ends the loop without starting the
    // work.
    if (app.process().exiting.load()) return;
    if (!speed_check_waits(app)) break;
    pause();
  }
  run_speed_check(app);
}

void start_speed_check(shell::App& app) {
  auto started = std::make_shared<bool>(false);  // only its own ticks touch it, one at a time
  app.runtime().repeat("speed check", [&app, started]() -> std::chrono::milliseconds {
    // The callback has to return some delay, so a year stands for no further tick.
    constexpr auto kNever = std::chrono::hours(24 * 365);
    if (*started || app.process().exiting.load()) return kNever;
    if (speed_check_waits(app)) return std::chrono::seconds(1);
    *started = true;
    app.runtime().spawn_blocking("speed check", [&app] { run_speed_check(app); });
    return kNever;
  });
}

}  // namespace velto_app_lib::dictation
