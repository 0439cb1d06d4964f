#pragma once
// The program's background upkeep: the start-up history sweep, the daily retention prune, and
// the minute ticks that unload idle engines and the local model server and give meetings their
// idle-time work. Start-up starts it over the program's services, with or without the dictation
// keys. Every step fails open: it logs and the next step or cycle goes on.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/history/trace_store.hpp"

namespace velto_app_lib::meeting {
struct NotesJob;
}
namespace velto_app_lib::settings {
struct AppState;
}
namespace velto_app_lib::shell {
class App;
class Runtime;
}  // namespace velto_app_lib::shell

namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}

namespace velto_app_lib::maintenance {


inline constexpr std::uint32_t kDefaultRetentionDays = 90;
inline constexpr std::uint32_t kDefaultIdleUnloadMinutes = 10;
inline constexpr std::chrono::seconds kDailyPrunePeriod{86'400};
inline constexpr std::chrono::seconds kMaintenanceTickPeriod{60};

// Read fresh under the settings lock; the defaults above without settings.
std::uint32_t history_retention_days_setting(const std::shared_ptr<settings::AppState>& app_state);
std::uint32_t asr_idle_unload_minutes_setting(const std::shared_ptr<settings::AppState>& app_state);
// None for 0 minutes: nothing is unloaded for idleness.
std::optional<std::chrono::nanoseconds> idle_period_of(std::uint32_t minutes);

// `context` ("startup" or "daily") only travels into the log records.
void history_retention_prune(velto_core::history::TraceStore& store, std::uint32_t days, std::string_view context);
void startup_history_sweep(velto_core::history::TraceStore& store, std::uint32_t days);
// One daily cycle: the current retention, then the prune; a throwing prune is logged.
void daily_history_prune_cycle(velto_core::history::TraceStore& store,
                               const std::shared_ptr<settings::AppState>& app_state);

// What the ticks ask of the meeting side.
struct MeetingIdleWork {
  std::function<void()> recover;
  std::function<bool()> idle_work_allowed;
  std::function<std::expected<std::shared_ptr<meeting::NotesJob>, std::string>()> notes_job;
  std::function<std::optional<std::string>(meeting::NotesJob&)> resume_notes;
};
// The meeting side of this application.
MeetingIdleWork meeting_idle_work_for(shell::App& app);

struct MaintenanceInputs {
  std::shared_ptr<settings::AppState> app_state;
  std::shared_ptr<velto_core::asr::AsrLifecycle> asr_lifecycle;
  // Its local runtime holder's server is unloaded when idle.
  std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup;
  MeetingIdleWork meetings;
};

// One tick's work, in order, on the calling (blocking) thread.
void maintenance_tick(const MaintenanceInputs& in);

// Runs `cycle` on the blocking pool one period after it is started and then one period after
// each run has ended, so a slow run delays the next instead of stacking runs. The caller's
// repeating timer calls tick() at the delays it returns.
class PeriodicCycle {
 public:
  using Spawn = std::function<void(std::function<void()>)>;
  PeriodicCycle(std::chrono::nanoseconds period, std::function<void()> cycle, Spawn spawn,
                const velto_base::clock::Clock& clock);
  // The delay until the timer should call again.
  std::chrono::milliseconds tick();

 private:
  struct State {
    velto_base::sync::Mutex mu;
    bool running VELTO_GUARDED_BY(mu) = false;
    velto_base::clock::MonoTime due VELTO_GUARDED_BY(mu){};
  };
  const std::chrono::nanoseconds period_;
  const std::function<void()> cycle_;
  const Spawn spawn_;
  const velto_base::clock::Clock* clock_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

struct MaintenanceJobs {
  std::shared_ptr<velto_core::history::TraceStore> trace_store;
  // The retention read at start-up (90 when the settings could not be read).
  std::uint32_t startup_retention_days = kDefaultRetentionDays;
  MaintenanceInputs ticks;
};

// Starts, in this order, the start-up sweep, the daily prune and the maintenance ticks.
void start_maintenance_jobs(shell::Runtime& runtime, MaintenanceJobs jobs,
                            const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

// Start-up's step: the jobs above over the program's services, on the machine's clock.
void start_upkeep(shell::App& app, const velto_base::clock::Clock& clock);

// True while the program exits, something records, a meeting is live or finishing, or a wipe
// runs.
bool background_work_busy(shell::App& app);

}  // namespace velto_app_lib::maintenance
