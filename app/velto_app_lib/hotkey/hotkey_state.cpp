/*
 * Puts the dictation machinery together at launch and takes it apart at exit. HotkeyState::init
 * reads the settings, binds the keys to the sending end of a channel, builds the recogniser,
 * language model and history parts, and last starts the thread on which the driver reads key edges
 * from that channel. The parts are gathered in DictationServices, where the application and the
 * job runtime are raw pointers and must outlive the work that uses them. The destructor therefore
 * keeps a fixed order: driver thread, key bindings, driver, runtime, then the short-lived threads.
 */
#include "velto_app_lib/hotkey/hotkey_state.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/hotkey/dictation_platform.hpp"
#include "velto_app_lib/hotkey/dictation_run.hpp"
#include "velto_app_lib/hotkey/driver.hpp"
#include "velto_app_lib/hotkey/hotkey_keys.hpp"
#include "velto_app_lib/hotkey/maintenance.hpp"
#include "velto_app_lib/hotkey/notices.hpp"
#include "velto_app_lib/hotkey/overlay.hpp"
#include "velto_app_lib/hotkey/prewarm.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/diagnostics.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/memory_store.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/telemetry/sinks.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"

namespace velto_app_lib::hotkey {
namespace {

namespace cfg = velto_core::config;

// The dictation model when the setting names none: the batch model of the included tier.
constexpr std::string_view kDefaultDictationModel = "parakeet-tdt-0.6b-v3-int8-prs";

// Copies one field under the settings lock. Each call locks by itself, so values read one after
// another are not a single snapshot of the settings.
template <class T>
T read_setting(settings::AppState& st, T cfg::AppConfig::*field) {
  std::lock_guard lock(st.settings_lock);
  return st.config.*field;
}

std::shared_ptr<DictationWarnings> warnings_of(shell::App& app) {
  app.manage(std::make_shared<DictationWarnings>());
  return app.state<DictationWarnings>();
}

// Where a launch plan's parts come from here: the server beside the program, its backend
// probed once through the process spawner.
LaunchConfigServices local_launch_services(shell::App& app,
                                           std::shared_ptr<velto_platform::child_process::ProcessSpawner> processes) {
  LaunchConfigServices launch;
  const auto resources = app.paths().program.parent_path();
  // The folder is copied into the lambdas and the lookup runs at each call, so they do not need
  // the app later and use the runtime found at that moment.
  launch.server_runtime = [resources]() -> std::optional<std::filesystem::path> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found) return std::nullopt;
    return found->server_exe;
  };
  launch.backend_probe = [resources, processes]() -> std::optional<velto_core::llm::local_runtime::BackendProbe> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found || !processes) return std::nullopt;
    return settings::local_backend_probe(*found, *processes);
  };
  // The standard library may give 0 here when it cannot tell the number.
  launch.logical_processors = std::thread::hardware_concurrency();
  return launch;
}

// The server must match the pin of the runtime it was found with before it runs.
velto_core::llm::local_runtime::RuntimeVerifier local_runtime_verifier(shell::App& app) {
  return [resources = app.paths().program.parent_path()](const std::filesystem::path& exe)
             -> std::expected<void, velto_core::llm::local_runtime::LocalRuntimeError> {
    // Looked up again at each check, so the pin belongs to the runtime found now; with none found
    // the check fails before exe is looked at.
    auto found = settings::find_local_server_runtime(resources);
    if (!found) {
      return std::unexpected(velto_core::llm::local_runtime::LocalRuntimeError{
          "the local model server runtime was not found", {}, velto_core::llm::local_runtime::LocalFailureKind::RuntimeMissing});
    }
    return velto_core::llm::local_runtime::runtime_verifier(found->pin)(exe);
  };
}

}  // namespace

std::optional<std::string> effective_asr_model_id(settings::AppState& state) {
  std::optional<std::string> id;
  {
    std::lock_guard lock(state.settings_lock);
    id = state.config.asr_model;
  }
  // An unset and an empty setting both mean the default; another id goes through
  // resolve_retired_model_id, called after the lock is released.
  if (!id || id->empty()) return std::string(kDefaultDictationModel);
  return velto_asr::models::resolve_retired_model_id(*id);
}

std::uint64_t now_unix_ms() { return velto_base::clock::unix_ms(velto_base::clock::real_clock()); }

HotkeyState::HotkeyState() : local_cleanup_service(std::make_shared<LocalCleanupService>()) {}

// True in each phase but Idle, so a dictation that a second press has ended still counts while the
// tracker is in Stopping.
bool HotkeyState::dictation_active() {
  std::lock_guard lock(chord_tracker->mu);
  return chord_tracker->tracker.phase != velto_core::hotkey::ChordPhase::Idle;
}

HotkeyState::~HotkeyState() {
  // Set before the edge is sent, so the loop finds quit already true when the edge wakes it.
  quit_.store(true);
  // A stamp no session carries wakes the loop; its filter drops the edge.
  (void)driver_tx.try_send(KeyEdge{EdgeKey::Cancel, EdgeKind::Released, velto_base::clock::MonoTime{},
                                   std::numeric_limits<std::uint64_t>::max()});
  // The thread uses raw pointers to driver_ and quit_, so it has to end before either goes. It is
  // not joinable when init returned before starting it.
  if (driver_thread_.joinable()) (void)driver_thread_.join();
  {
    std::lock_guard lock(hold_lock);
    if (hold_binding) hold_binding->stop();
    hold_binding.reset();
  }
  {
    std::lock_guard lock(markdown_lock);
    markdown_binding.reset();
  }
  {
    std::lock_guard lock(dictate_lock);
    if (dictate_source) dictate_source->stop();
    dictate_source.reset();
  }
  // Its prewarm hook holds a raw pointer to the runtime, so the driver goes first.
  driver_.reset();
  // Running jobs end; queued ones and suspended runs are dropped.
  runtime_.reset();
  // The short-lived threads that still reach the application end before it does.
  if (epoch_) epoch_->close(std::chrono::seconds(3));
}

// Fails when the settings, the key bindings, the data folder's path or the driver thread cannot be
// had; trouble with the history file only costs persistence. The settings below are copied once,
// and init does not follow later changes to them.
std::expected<std::shared_ptr<HotkeyState>, std::string> HotkeyState::init(shell::App& app) {
  // 1.
  app.manage(std::make_shared<OverlayEpoch>());
  auto epoch = app.state<OverlayEpoch>();
  // 2.
  auto st = app.state<settings::AppState>();
  if (!st) return std::unexpected(std::string("app settings unavailable (should not happen -- AppState is managed before HotkeyState::init ever runs)"));
  auto platform = app.state<DictationPlatform>();
  if (!platform) {
    app.manage(std::make_shared<DictationPlatform>());
    platform = app.state<DictationPlatform>();
  }
  auto warnings = warnings_of(app);
  // 3.
  const auto idle_minutes = read_setting(*st, &cfg::AppConfig::asr_idle_unload_minutes);
  const auto dictate_text = read_setting(*st, &cfg::AppConfig::dictate_shortcut);
  const auto markdown_enabled = read_setting(*st, &cfg::AppConfig::markdown_enabled);
  const auto markdown_text = read_setting(*st, &cfg::AppConfig::markdown_shortcut);
  const auto hold_key = read_setting(*st, &cfg::AppConfig::hold_to_talk_key);
  const auto repaste_text = read_setting(*st, &cfg::AppConfig::repaste_shortcut);

  auto state = std::make_shared<HotkeyState>();
  state->epoch_ = epoch;
  // 5. The channel, and the tracker: the tier-0 dictate key toggles.
  auto [tx, rx] = velto_base::thread::make_channel<KeyEdge>();
  state->driver_tx = tx;
  {
    std::lock_guard lock(state->chord_tracker->mu);
    // Set before the keys are bound, so no edge meets a tracker in the other mode. With the
    // toggle, one press starts, the next stops and the release is ignored.
    state->chord_tracker->tracker.toggle = true;
  }
  if (auto bound = bind_dictation_keys(app, *state, *platform, *warnings,
                                      {dictate_text, markdown_enabled, markdown_text, hold_key, repaste_text}, tx);
      !bound) {
    return std::unexpected(bound.error());
  }
  // 11.
  std::optional<std::chrono::nanoseconds> idle;
  // A setting of 0 leaves idle empty, while 10 gives ten minutes. The recogniser and the local
  // model server get the same value.
  if (idle_minutes != 0) idle = std::chrono::minutes(idle_minutes);
  auto loader = platform->engine_loader ? platform->engine_loader
                                        : velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto);
  state->asr_lifecycle = velto_core::asr::asr_lifecycle_new(loader, idle, *platform->clock);
  // 12.
  if (platform->llm) {
    // A ready gateway comes first, then one that takes its keys from the platform's secrets, and
    // last a plain one.
    state->llm_gateway = platform->llm;
  } else if (platform->secrets) {
    state->llm_gateway = velto_core::llm::ChatGateway::with_keystore(
        velto_core::keystore::keystore_over(context::kIdentifier, platform->secrets));
  } else {
    state->llm_gateway = std::make_shared<velto_core::llm::ChatGateway>();
  }
  // 14.
  if (!app.paths().data_dir) {
    return std::unexpected(std::string(
        "could not resolve the app data directory for the local model server's state: the application data folder is "
        "unknown"));
  }
  state->local_runtime = velto_core::llm::local_runtime::local_runtime_new(
      *app.paths().data_dir / "local-llm", idle,
      velto_core::llm::local_runtime::RuntimeServices{
          .processes = platform->processes, .verify = local_runtime_verifier(app), .clock = platform->clock},
      state->reap_count);
  // 15.
  {
    // Filled in place: the service was created with the state, and the maintenance jobs, the
    // driver's services and the prewarm hook below share this same object, so its parts have to be
    // set before those start.
    auto& service = *state->local_cleanup_service;
    service.gateway = state->llm_gateway;
    service.runtime = state->local_runtime;
    service.launch = local_launch_services(app, platform->processes);
    // The local model table arrives with the local profile; until then no model can be chosen.
    service.terms = [st] { return read_setting(*st, &cfg::AppConfig::cleanup_vocabulary); };
  }
  // 16.
  const std::string build = fmt::format("{}+{}", context::kVersion, VELTO_GIT_REVISION);
  state->trace_sink = shell::choose_trace_sink(app, *st);
  // 17.
  const auto& data = *app.paths().data_dir;
  // An unknown data folder ended init above, but one that cannot be created does not: dictation
  // goes on with a store in memory, and the warning says that history is not kept.
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) {
    velto_base::logging::error(kTarget, "the app data folder could not be created; history will not persist this session",
                               {{"path", data.string()}, {"err", ec.message()}});
    warnings->set_history_store_warning("couldn't create the app data folder: " + ec.message());
    state->trace_store = std::make_shared<velto_core::history::MemoryTraceStore>();
  } else if (auto store = velto_core::history::open_trace_store(data / "history.redb")) {
    state->trace_store = *store;
  } else {
    velto_base::logging::error(kTarget,
                               "the trace store could not be opened; history will not persist this session and "
                               "dictation text is still delivered",
                               {{"path", (data / "history.redb").string()}, {"err", store.error().text()}});
    warnings->set_history_store_warning("couldn't open the history file: " + store.error().text());
    state->trace_store = std::make_shared<velto_core::history::MemoryTraceStore>();
  }
  // 18-19.
  MaintenanceJobs jobs;
  jobs.trace_store = state->trace_store;
  jobs.startup_retention_days = history_retention_days_setting(st);
  jobs.ticks.app_state = st;
  jobs.ticks.asr_lifecycle = state->asr_lifecycle;
  jobs.ticks.local_cleanup = state->local_cleanup_service;
  jobs.ticks.meetings = meeting_idle_work_for(app);
  // These run on the app's runtime, not on runtime_ below, so the destructor's reset of runtime_
  // does not end them.
  start_maintenance_jobs(app.runtime(), std::move(jobs), *platform->clock);
  // 21. The services, the driver and its thread.
  state->runtime_ = std::make_unique<velto_base::async::Runtime>(2, 8);
  auto services = std::make_shared<DictationServices>();
  services->app = &app;
  services->platform = platform;
  services->runtime = state->runtime_.get();
  services->tracker = state->chord_tracker;
  services->hold = state->hold_session;
  services->lifecycle = state->asr_lifecycle;
  services->reap_count = state->reap_count;
  services->trace_store = state->trace_store;
  // The state owns the services, so a shared pointer back to it would form a cycle, and the
  // destructor that joins the thread would not run. The state is asked at each call, and the
  // answer is null once it is gone.
  services->sink = [weak = std::weak_ptr<HotkeyState>(state)]() -> velto_core::telemetry::SharedTraceSink {
    if (auto s = weak.lock()) return s->sink();
    return nullptr;
  };
  services->wipe_in_progress = state->wipe_in_progress;
  services->local_cleanup = state->local_cleanup_service;
  services->llm_gateway = state->llm_gateway;
  services->build = build;
  state->services = services;

  DriverInputs in;
  in.services = services;
  in.tx = tx;
  in.keep_recording_token = state->keep_recording_token;
  in.finisher = [services](CaptureJob job) { finish_capture(services, std::move(job)); };
  // Warming is posted to the runtime as a blocking job, so the driver thread can go on to the
  // capture without waiting for it; the result of posting is dropped.
  in.prewarm = std::make_shared<const PrewarmHook>(
      st, state->asr_lifecycle, state->local_cleanup_service,
      [rt = state->runtime_.get()](std::string, std::function<void()> job) { (void)rt->spawn_blocking(std::move(job)); });
  state->driver_ = std::make_unique<Driver>(std::move(in));
  auto rx_owned = std::make_shared<velto_base::thread::Receiver<KeyEdge>>(std::move(rx));
  // The lambda takes no shared pointer to the state: the thread would then keep alive the very
  // object whose destructor stops it. The raw pointers hold because that destructor joins first.
  auto t = velto_base::thread::spawn("velto-hotkey-driver", [driver = state->driver_.get(), rx_owned, quit = &state->quit_] {
    driver->run(*rx_owned, *quit);
  });
  if (!t) return std::unexpected("failed to spawn hotkey driver thread: " + t.error());
  state->driver_thread_ = std::move(*t);
  return state;
}

}  // namespace velto_app_lib::hotkey
