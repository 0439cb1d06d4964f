/*
 * Starts and stops the dictation side. HotkeyState::init reads the settings, binds the keys to a
 * channel, builds the services, starts the maintenance jobs and finally the driver thread that
 * reads the channel. The destructor undoes this in a fixed order, because the driver thread and
 * several callbacks hold raw pointers into the state. A failed init drops the half-built state, so
 * the destructor must also cope with members that were never set.
 */
#include "velto_app_lib/dictation/hotkey_state.hpp"

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/dictation_platform.hpp"
#include "velto_app_lib/dictation/dictation_run.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/dictation/hotkey_keys.hpp"
#include "velto_app_lib/dictation/hotkey_state_internal.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/dictation/overlay.hpp"
#include "velto_app_lib/dictation/prewarm_hook.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/async/runtime.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace cfg = velto_core::config;

// Returns what the managed slot holds, not the local pointer, so start-up writes its warnings to
// the object that other code finds there.
std::shared_ptr<DictationWarnings> warnings_of(shell::App& app) {
  app.states().dictation_warnings.set(std::make_shared<DictationWarnings>());
  return app.states().dictation_warnings.get();
}

}  // namespace

// The service is empty until start_dictation_services fills it, but the pointer is valid from the
// start.
HotkeyState::HotkeyState() : local_cleanup_service(new_local_cleanup_service()) {}

std::uint64_t now_unix_ms() { return velto_base::clock::unix_ms(velto_base::clock::real_clock()); }

// The lock is needed because the tracker is shared with the driver's services. Every phase except
// Idle counts as active.
bool HotkeyState::dictation_active() {
  velto_base::sync::LockGuard lock(chord_tracker->mu);
  return chord_tracker->tracker.phase != velto_core::hotkey::ChordPhase::Idle;
}

HotkeyState::~HotkeyState() {
  // Set before the wake-up edge is sent, so the loop finds the flag when that edge rouses it.
  quit_.store(true);
  // A stamp no session carries wakes the loop; its filter drops the edge.
  (void)driver_tx.try_send(KeyEdge{EdgeKey::Cancel, EdgeKind::Released, velto_base::clock::MonoTime{},
                                   std::numeric_limits<std::uint64_t>::max()});
  // The thread uses driver_ and quit_ through raw pointers, so it must end before either goes. It
  // is not joinable when init failed before the spawn.
  if (driver_thread_.joinable()) (void)driver_thread_.join();
  {
    velto_base::sync::LockGuard lock(hold_lock);
    // Null when no hold key could be bound, which is not an error at start-up.
    if (hold_binding) hold_binding->stop();
    hold_binding.reset();
  }
  {
    velto_base::sync::LockGuard lock(markdown_lock);
    markdown_binding.reset();
  }
  {
    velto_base::sync::LockGuard lock(dictate_lock);
    if (dictate_source) dictate_source->stop();
    dictate_source.reset();
  }
  // Goes before the runtime, because the driver's prewarm hook keeps a raw pointer to it.
  driver_.reset();
  // Running jobs end; queued ones and suspended runs are dropped.
  runtime_.reset();
  // The short-lived threads that still reach the application end before it does.
  if (epoch_) epoch_->close(std::chrono::seconds(3));
}

std::expected<std::shared_ptr<HotkeyState>, std::string> HotkeyState::init(shell::App& app) {
  // The overlay epoch, which the short-lived overlay threads hold.
  app.states().overlay_epoch.set(std::make_shared<OverlayEpoch>());
  // Read back from the managed slot, so the epoch closed by the destructor is the one the overlay
  // threads find.
  auto epoch = app.states().overlay_epoch.get();
  // The settings and the platform.
  auto st = app.states().settings;
  if (!st) return std::unexpected(std::string("app settings unavailable (should not happen -- AppState is managed before HotkeyState::init ever runs)"));
  auto platform = app.states().dictation_platform.get();
  // A caller may install its own platform first; the default one is made only when the slot is
  // empty.
  if (!platform) {
    app.states().dictation_platform.set(std::make_shared<DictationPlatform>());
    platform = app.states().dictation_platform.get();
  }
  auto warnings = warnings_of(app);
  // The settings the keys and the engine read.
  const auto idle_minutes = read_setting(*st, &cfg::AppConfig::asr_idle_unload_minutes);
  // Each value is read under its own short lock, so a settings change in between can give a mix of
  // old and new values.
  const auto dictate_text = read_setting(*st, &cfg::AppConfig::dictate_shortcut);
  const auto markdown_enabled = read_setting(*st, &cfg::AppConfig::markdown_enabled);
  const auto markdown_text = read_setting(*st, &cfg::AppConfig::markdown_shortcut);
  const auto hold_key = read_setting(*st, &cfg::AppConfig::hold_to_talk_key);
  const auto repaste_text = read_setting(*st, &cfg::AppConfig::repaste_shortcut);

  auto state = std::make_shared<HotkeyState>();
  // Set early, so that the destructor closes the epoch even when a later step of init fails.
  state->epoch_ = epoch;
  // The channel, and the tracker: the dictate key toggles.
  auto [tx, rx] = velto_base::thread::make_channel<KeyEdge>();
  state->driver_tx = tx;
  {
    // Set before any key is bound, so no edge can meet the tracker in its other mode.
    velto_base::sync::LockGuard lock(state->chord_tracker->mu);
    state->chord_tracker->tracker.toggle = true;
  }
  // The keys send into the channel from here on, while its reader starts only at the end. Binding
  // first also means that a dictate chord that cannot be had ends start-up before any service is
  // built.
  if (auto bound = bind_dictation_keys(app, *state, *platform, *warnings,
                                      {dictate_text, markdown_enabled, markdown_text, hold_key, repaste_text}, tx);
      !bound) {
    return std::unexpected(bound.error());
  }
  // The services.
  std::optional<std::chrono::nanoseconds> idle;
  // A setting of 0 leaves `idle` empty, so no time limit is passed on; 5 becomes five minutes.
  if (idle_minutes != 0) idle = std::chrono::minutes(idle_minutes);
  if (auto started = start_dictation_services(app, state, *platform, *warnings, st, idle); !started) {
    return std::unexpected(started.error());
  }
  const std::string build = context::release_text();
  // The maintenance jobs.
  maintenance::MaintenanceJobs jobs;
  // These pointers exist only after start_dictation_services has succeeded, so the jobs cannot be
  // set up earlier. They run on the application's runtime, not on the state's own.
  jobs.trace_store = state->trace_store;
  jobs.startup_retention_days = maintenance::history_retention_days_setting(st);
  jobs.ticks.app_state = st;
  jobs.ticks.asr_lifecycle = state->asr_lifecycle;
  jobs.ticks.local_cleanup = state->local_cleanup_service;
  jobs.ticks.meetings = maintenance::meeting_idle_work_for(app);
  maintenance::start_maintenance_jobs(app.runtime(), std::move(jobs), *platform->clock);
  // The dictation services, the driver and its thread.
  // The blocking pool grows past the stage tasks a watchdog let go of, which may never end.
  state->runtime_ = std::make_unique<velto_base::async::Runtime>(2, 64);
  auto services = std::make_shared<DictationServices>();
  // A plain pointer: the application must outlive the services.
  services->app = &app;
  services->platform = platform;
  services->runtime = state->runtime_.get();
  services->tracker = state->chord_tracker;
  services->hold = state->hold_session;
  services->lifecycle = state->asr_lifecycle;
  services->reap_count = state->reap_count;
  services->trace_store = state->trace_store;
  // Weak, because the state owns the services and a shared pointer back would keep both alive for
  // good. Asking through the state also gives the sink in force at that moment; once the state is
  // gone the answer is null.
  services->sink = [weak = std::weak_ptr<HotkeyState>(state)]() -> velto_core::telemetry::SharedTraceSink {
    if (auto s = weak.lock()) return s->sink();
    return nullptr;
  };
  services->wipe_in_progress = state->wipe_in_progress;
  services->local_cleanup = state->local_cleanup_service;
  services->llm_gateway = state->llm_gateway;
  services->build = build;
  services->observer = shell_run_observer(app);
  services->paste_combo = [&app] { return current_paste_combo(app); };
  state->services = services;

  DriverInputs in;
  in.services = services;
  in.tx = tx;
  in.keep_recording_token = state->keep_recording_token;
  // Holds the services by shared pointer, so a capture that is still being finished keeps them
  // alive.
  in.finisher = [services](CaptureJob job) { finish_capture(services, std::move(job)); };
  in.prewarm = std::make_shared<const PrewarmHook>(
      st, state->asr_lifecycle, state->local_cleanup_service,
      [rt = state->runtime_.get()](std::string, std::function<void()> job) { (void)rt->spawn_blocking(std::move(job)); });
  state->driver_ = std::make_unique<Driver>(std::move(in));
  auto rx_owned = std::make_shared<velto_base::thread::Receiver<KeyEdge>>(std::move(rx));
  // The raw pointers stay valid because the destructor joins this thread before it releases the
  // driver. The receiver is shared with the lambda and lives as long as it does.
  auto t = velto_base::thread::spawn("velto-hotkey-driver", [driver = state->driver_.get(), rx_owned, quit = &state->quit_] {
    driver->run(*rx_owned, *quit);
  });
  // Returning here destroys the state, which unbinds the keys and releases the driver.
  if (!t) return std::unexpected("failed to spawn hotkey driver thread: " + t.error());
  state->driver_thread_ = std::move(*t);
  return state;
}

}  // namespace velto_app_lib::dictation
