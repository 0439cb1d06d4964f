/*
 * Runs the background upkeep: history texts are cleared at start-up and daily, and a more frequent
 * tick unloads idle models, retries meeting recovery, resumes notes passes and gives memory back.
 * `start_upkeep` gathers the parts from the app, and `start_maintenance_jobs` puts them on the
 * runtime. Each repeating job sits in a PeriodicCycle, which is polled for its due time and hands
 * the work to a blocking job, so its runs never overlap. The repeating jobs read their settings
 * anew at each run, while the start-up sweep uses a retention read beforehand.
 */
#include "velto_app_lib/maintenance/maintenance.hpp"

#include <algorithm>
#include <exception>

#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/meeting/state/idle_work.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/runtime.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/memory/heap.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_app_lib/maintenance/log_target.hpp"

namespace velto_app_lib::maintenance {
namespace {
// Lines about notes passes go to the meeting side's log target, not to this folder's usual one.
constexpr std::string_view kMeetingTarget = "velto_app::meeting";
namespace log = velto_base::logging;

// Runs one step; a throw becomes the step's warning with the cause as `join_err`.
template <class F>
void fail_open(std::string_view target, std::string_view panicked, F&& step) {
  try {
    step();
  } catch (const std::exception& e) {
    log::warn(target, panicked, {{"join_err", e.what()}});
  } catch (...) {
    // A thrown object that is not a std::exception has no text to pass on.
    log::warn(target, panicked, {{"join_err", "unknown exception"}});
  }
}
}  // namespace

std::uint32_t history_retention_days_setting(const std::shared_ptr<settings::AppState>& app_state) {
  if (!app_state) return kDefaultRetentionDays;
  // Held only while the number is copied out, so no caller does its work under the settings lock.
  velto_base::sync::LockGuard lock(app_state->settings_lock);
  return app_state->config.history_retention_days;
}

std::uint32_t asr_idle_unload_minutes_setting(const std::shared_ptr<settings::AppState>& app_state) {
  if (!app_state) return kDefaultIdleUnloadMinutes;
  velto_base::sync::LockGuard lock(app_state->settings_lock);
  return app_state->config.asr_idle_unload_minutes;
}

std::optional<std::chrono::nanoseconds> idle_period_of(std::uint32_t minutes) {
  // Zero minutes becomes "no period" instead of a period of zero length, which would have run out
  // at once. A setting of 10 gives 600 seconds.
  if (minutes == 0) return std::nullopt;
  return std::chrono::minutes(minutes);
}

void history_retention_prune(velto_core::history::TraceStore& store, std::uint32_t days, std::string_view context) {
  auto pruned = store.scrub_expired_history_texts_now(days);
  if (pruned) {
    log::info(kTarget, "history retention prune complete",
              {{"retention_days", days}, {"pruned", *pruned}, {"context", context}});
  } else {
    log::warn(kTarget,
              "history retention prune failed (a history step, not a dictation stage); dictation history is unaffected",
              {{"retention_days", days}, {"err", pruned.error().text()}, {"context", context}});
  }
}

void startup_history_sweep(velto_core::history::TraceStore& store, std::uint32_t days) {
  // The age rule goes first, so the count rule has only the remaining texts to bound. A failure
  // here is logged and returned from normally, so the second step still runs.
  history_retention_prune(store, days, "startup");
  auto bounded = store.bound_texts_to_recent();
  if (bounded) {
    log::info(kTarget, "local history text bound-to-last-N sweep complete", {{"bounded", *bounded}, {"context", "startup"}});
  } else {
    log::warn(kTarget, "local history text bound-to-last-N sweep failed; ignored, dictation history is unaffected",
              {{"err", bounded.error().text()}, {"context", "startup"}});
  }
}

void daily_history_prune_cycle(velto_core::history::TraceStore& store,
                               const std::shared_ptr<settings::AppState>& app_state) {
  // Read at each run, and the settings lock is released again before the store is touched.
  const auto days = history_retention_days_setting(app_state);
  fail_open(kTarget, "daily history retention prune task panicked (fail-open); dictation history unaffected",
            [&] { history_retention_prune(store, days, "daily"); });
}

// The callbacks keep a reference to the app, so it must outlive the jobs that use them. Whether a
// recording is active is asked at each call, not when the callbacks are built.
MeetingIdleWork meeting_idle_work_for(shell::App& app) {
  MeetingIdleWork w;
  w.recover = [&app] { meeting::run_meeting_recovery_job(app, services::is_recording_active(app)); };
  w.idle_work_allowed = [&app] { return meeting::meeting_idle_work_allowed(app, services::is_recording_active(app)); };
  w.notes_job = [&app] { return meeting::notes_job_handle(app); };
  w.resume_notes = [](meeting::NotesJob& job) { return meeting::resume_pending_notes_passes(job); };
  return w;
}

void maintenance_tick(const MaintenanceInputs& in) {
  // Read once, so the speech engine and the sidecar are judged by the same limit within one tick.
  const auto minutes = asr_idle_unload_minutes_setting(in.app_state);
  const auto idle = idle_period_of(minutes);

  if (in.asr_lifecycle) {
    // The engine, sidecar and recovery steps each have a guard of their own, so a throw in one
    // does not keep the later steps from running.
    fail_open(kTarget, "asr idle-unload tick panicked (fail-open); the resident engine (if any) is unaffected", [&] {
      auto& lifecycle = *in.asr_lifecycle;
      if (auto evicted = velto_core::asr::unload_if_idle(lifecycle, lifecycle.clock().monotonic(), idle)) {
        log::info(kTarget, "asr engine idle-unloaded",
                  {{"model_id", evicted->model_id}, {"duration_ms", evicted->drop_ms}, {"idle_unload_minutes", minutes}});
      }
    });
  }

  if (in.local_cleanup && in.local_cleanup->runtime) {
    fail_open(kTarget, "local cleanup idle-unload tick panicked (fail-open); the sidecar (if any) is unaffected", [&] {
      auto& runtime = *in.local_cleanup->runtime;
      // Set before the check, so a changed setting already counts in this tick.
      runtime.set_idle_period(idle);
      if (runtime.idle_unload_sidecar(runtime.clock().monotonic())) {
        log::info(kTarget, "local cleanup sidecar idle-unloaded; its memory is back", {{"idle_unload_minutes", minutes}});
      }
    });
  }

  if (in.meetings.recover) {
    fail_open(kTarget, "meeting recovery tick panicked (fail-open); the next tick tries again", in.meetings.recover);
  }

  // Calling an empty std::function throws, so each callback is tested before it is used.
  if (in.meetings.idle_work_allowed && in.meetings.idle_work_allowed() && in.meetings.notes_job) {
    auto job = in.meetings.notes_job();
    // An error is logged, whereas a null handle inside a successful result is passed over
    // silently.
    if (!job) {
      log::warn(kMeetingTarget, "the meeting notes pass could not be resumed", {{"err", job.error()}});
    } else if (in.meetings.resume_notes && *job) {
      if (auto id = in.meetings.resume_notes(**job)) {
        log::info(kMeetingTarget, "meeting notes pass resumed", {{"meeting_id", *id}});
      }
    }
  }

  // What the last minute's work freed (an unloaded engine, a finished download) goes back, and
  // with nothing recording, so do the pages of libraries that ran only at start or since.
  velto_base::memory::release_free_memory("upkeep");
  // Asked again instead of reusing the earlier answer, because a recording may have started while
  // the notes step ran.
  if (in.meetings.idle_work_allowed && in.meetings.idle_work_allowed()) velto_base::memory::release_clean_file_pages();
}

PeriodicCycle::PeriodicCycle(std::chrono::nanoseconds period, std::function<void()> cycle, Spawn spawn,
                             const velto_base::clock::Clock& clock)
    : period_(period), cycle_(std::move(cycle)), spawn_(std::move(spawn)), clock_(&clock) {
  // The first run is due one full period after construction, not at once.
  state_->due = clock.monotonic() + period;
}

// Starts a run if one is due and returns how long the caller should wait before calling again.
std::chrono::milliseconds PeriodicCycle::tick() {
  using std::chrono::milliseconds;
  // While a run is in flight, look again shortly; its end sets the next due time.
  constexpr milliseconds kPoll{1000};
  const auto now = clock_->monotonic();
  {
    velto_base::sync::LockGuard lock(state_->mu);
    if (state_->running) return kPoll;
    if (now < state_->due) {
      // Rounded up so that the next look does not come just before the due time: 1.2 ms left gives
      // 2 ms.
      return std::max(milliseconds(1), std::chrono::ceil<milliseconds>(state_->due - now));
    }
    // Set under the same lock as the checks above, so two ticks cannot both start a run.
    state_->running = true;
  }
  // Called after the lock is released, because a job run on the spot would need it in `Done`. The
  // job holds the shared state and copies, not `this`, so it may outlive the cycle object; the
  // clock must outlive the job.
  spawn_([state = state_, cycle = cycle_, period = period_, clock = clock_] {
    // The destructor also runs when `cycle` throws. Otherwise `running` would stay set and no
    // later run could start.
    struct Done {
      const std::shared_ptr<State>& s;
      std::chrono::nanoseconds p;
      const velto_base::clock::Clock* c;
      ~Done() {
        velto_base::sync::LockGuard lock(s->mu);
        s->running = false;
        // Counted from the end of the run: with a period of 60 seconds, a run that starts at 0 and
        // takes 20 is next due at 80.
        s->due = c->monotonic() + p;
      }
    } done{state, period, clock};
    cycle();
  });
  return kPoll;
}

void start_maintenance_jobs(shell::Runtime& runtime, MaintenanceJobs jobs, const velto_base::clock::Clock& clock) {
  auto store = jobs.trace_store;
  if (store) {
    runtime.spawn_blocking("startup history sweep",
                           [store, days = jobs.startup_retention_days] { startup_history_sweep(*store, days); });
  }
  // Both the runtime reference and the `what` pointer are kept for later runs, so names must be
  // string literals or live as long.
  auto blocking = [&runtime](const char* what) {
    return [&runtime, what](std::function<void()> job) { runtime.spawn_blocking(what, std::move(job)); };
  };
  if (store) {
    // The repeating callback shares ownership of the cycle and so keeps it alive after this
    // function returns.
    auto daily = std::make_shared<PeriodicCycle>(
        kDailyPrunePeriod, [store, app_state = jobs.ticks.app_state] { daily_history_prune_cycle(*store, app_state); },
        blocking("daily history prune"), clock);
    runtime.repeat("daily history prune", [daily] { return daily->tick(); });
  }
  // Moves `jobs.ticks` away, so the daily cycle has to take its copy of `app_state` before this.
  auto ticks = std::make_shared<PeriodicCycle>(
      kMaintenanceTickPeriod, [in = std::move(jobs.ticks)] { maintenance_tick(in); }, blocking("maintenance tick"), clock);
  runtime.repeat("maintenance ticks", [ticks] { return ticks->tick(); });
}

// The services must already exist. The app and the clock are kept by reference in the jobs and
// must outlive them.
void start_upkeep(shell::App& app, const velto_base::clock::Clock& clock) {
  const auto& services = *app.states().services;
  MaintenanceJobs jobs;
  jobs.trace_store = services.trace_store;
  jobs.startup_retention_days = history_retention_days_setting(app.states().settings);
  jobs.ticks.app_state = app.states().settings;
  jobs.ticks.asr_lifecycle = services.asr_lifecycle;
  jobs.ticks.local_cleanup = services.local_cleanup;
  jobs.ticks.meetings = meeting_idle_work_for(app);
  start_maintenance_jobs(app.runtime(), std::move(jobs), clock);
}

bool background_work_busy(shell::App& app) {
  // Asked first, so once the program is exiting the meeting state and the services are not looked
  // at.
  if (app.process().exiting.load()) return true;
  if (services::is_recording_active(app)) return true;
  if (meeting::meeting_is_live(app)) return true;
  return app.states().services->wiping();
}

}  // namespace velto_app_lib::maintenance
