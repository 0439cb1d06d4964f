/*
 * Builds the services that the program keeps for its whole run and defines the object that holds
 * them. start_app_services checks that the settings and the data folder are there, collects each
 * service in AppServiceParts, and moves the lot into one AppServices. Parts that depend on the
 * local model server get closures that look for it again at each call. Settings are read under
 * settings_lock, which is held only long enough to copy values out, while the sink and the history
 * warning have locks of their own.
 */
#include "velto_app_lib/services/app_services.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/dictation/hold_session.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/memory_store.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::services {
namespace {

namespace cfg = velto_core::config;
namespace local_rt = velto_core::llm::local_runtime;

// The history's lines keep the target they have always been logged under.
constexpr std::string_view kTarget = "velto_app::dictation";

// Where a launch plan's parts come from here: the server beside the program, its backend
// probed once through the process spawner.
local_cleanup::LaunchConfigServices local_launch_services(shell::App& app,
                                                          std::shared_ptr<velto_platform::child_process::ProcessSpawner> processes) {
  local_cleanup::LaunchConfigServices launch;
  const auto resources = app.paths().program.parent_path();
  // Captures the folder by value, so the closure does not depend on app. The search runs at each
  // call, and its error text is passed on to the caller.
  launch.server_runtime = [resources]() -> std::expected<std::filesystem::path, std::string> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found) return std::unexpected(found.error());
    return found->server_exe;
  };
  // One cache serves both closures below; shared ownership keeps it alive after this function
  // returns.
  auto cache = std::make_shared<settings::BackendProbeCache>();
  launch.backend_probe = [resources, processes, cache]() -> std::optional<local_rt::BackendProbe> {
    auto found = settings::find_local_server_runtime(resources);
    // A missing runtime and a missing process spawner look the same to the caller: there is no
    // probe, and the reason is dropped.
    if (!found || !processes) return std::nullopt;
    return settings::local_backend_probe(*cache, *found, *processes);
  };
  launch.runtime_build = [resources, processes, cache]() -> std::optional<std::string> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found || !processes) return std::nullopt;
    return settings::local_runtime_build(*cache, *found, *processes);
  };
  // The standard lets this be 0 when the number of processors cannot be told.
  launch.logical_processors = std::thread::hardware_concurrency();
  return launch;
}

// The server must match the pin of the runtime it was found with before it runs.
local_rt::RuntimeVerifier local_runtime_verifier(shell::App& app) {
  // The runtime is looked up when the check runs, so the pin comes from what is on disk at that
  // moment and not from program start.
  return [resources = app.paths().program.parent_path()](const std::filesystem::path& exe)
             -> std::expected<void, local_rt::LocalRuntimeError> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found) {
      // A failed search is reported as RuntimeMissing, which keeps it apart from a server that was
      // found but did not match its pin.
      return std::unexpected(local_rt::LocalRuntimeError{found.error(), {}, local_rt::LocalFailureKind::RuntimeMissing});
    }
    return local_rt::runtime_verifier(found->pin)(exe);
  };
}

// The local log sink, and the OTLP export beside it only while the user has telemetry on.
velto_core::telemetry::SharedTraceSink choose_trace_sink(const shell::App& app, settings::AppState& state) {
  bool enabled = false;
  std::string endpoint;
  {
    // Both values are copied under one lock so that they belong together, and the lock is let go
    // before a sink is made from them.
    velto_base::sync::LockGuard lock(state.settings_lock);
    enabled = state.config.telemetry_enabled;
    endpoint = velto_core::config::effective_telemetry_endpoint(state.config.telemetry_endpoint);
  }
  // The factory may be absent, and it may also return null; either way the local log sink is used,
  // so the caller gets a sink in every case.
  if (app.services().make_trace_sink) {
    if (auto sink = app.services().make_trace_sink(enabled, endpoint, context::release_text())) return sink;
  }
  return std::make_shared<velto_core::telemetry::TracingTraceSink>();
}

// "history.redb" in the data folder; this session's history in memory, with the reason for the
// warning, when the folder or the file cannot be had.
std::shared_ptr<velto_core::history::TraceStore> open_history(const std::filesystem::path& data,
                                                              std::optional<std::string>& not_saved) {
  std::error_code ec;
  // With the error code passed in, a failure is reported through ec instead of thrown, and a
  // folder that already exists is no error.
  std::filesystem::create_directories(data, ec);
  if (ec) {
    velto_base::logging::error(kTarget, "the app data folder could not be created; history will not persist this session",
                               {{"path", data.string()}, {"err", ec.message()}});
    not_saved = "couldn't create the app data folder: " + ec.message();
    // The failure does not stop the start: the caller gets a working store and learns of the
    // trouble only through not_saved.
    return std::make_shared<velto_core::history::MemoryTraceStore>();
  }
  auto store = velto_core::history::open_trace_store(data / "history.redb");
  if (!store) {
    velto_base::logging::error(kTarget,
                               "the trace store could not be opened; history will not persist this session and "
                               "dictation text is still delivered",
                               {{"path", (data / "history.redb").string()}, {"err", store.error().text()}});
    not_saved = "couldn't open the history file: " + store.error().text();
    return std::make_shared<velto_core::history::MemoryTraceStore>();
  }
  // A newer build's file is listed but not written: say so from the start.
  not_saved = (*store)->write_refusal();
  return *store;
}

}  // namespace

// Replaces any earlier text, so the latest reason is the one shown.
void HistoryWarning::set(std::string_view reason) {
  velto_base::sync::LockGuard lock(lock_);
  text_ = fmt::format("Dictation history isn't being saved this session ({}). Your dictated text still pastes normally.",
                      reason);
}

std::optional<std::string> HistoryWarning::text() const {
  velto_base::sync::LockGuard lock(lock_);
  return text_;
}

// Updates the text at every failure, but returns true only the first time, so a caller can tell
// the user once. set() takes lock_ itself and must finish before the lock is taken here.
bool HistoryWarning::note_write_failure(std::string_view in_words) {
  set(in_words);
  velto_base::sync::LockGuard lock(lock_);
  // The exchange returns the old flag: false at first, which gives true, and true from then on,
  // which gives false.
  return !std::exchange(write_failure_told_, true);
}

// A counter missing from the parts is replaced by a new one. The flags and the tracker start out
// as nothing running: no wipe, and no dictations being kept.
AppServices::AppServices(AppServiceParts parts)
    : asr_lifecycle(std::move(parts.asr_lifecycle)),
      trace_store(std::move(parts.trace_store)),
      llm_gateway(std::move(parts.llm_gateway)),
      local_runtime(std::move(parts.local_runtime)),
      local_cleanup(std::move(parts.local_cleanup)),
      reap_count(parts.reap_count ? std::move(parts.reap_count) : velto_core::watchdog::new_orphan_counter()),
      wipe_in_progress(std::make_shared<std::atomic<bool>>(false)),
      dictation_tracker(std::make_shared<velto_core::dictation::TrackerRecord>()),
      dictations_keeping(std::make_shared<std::atomic<std::uint32_t>>(0)),
      sink_(std::move(parts.trace_sink)) {}

AppServices::~AppServices() = default;

// Hands out a shared pointer, so a caller keeps its sink alive even if replace_sink swaps it right
// afterwards.
velto_core::telemetry::SharedTraceSink AppServices::sink() const {
  velto_base::sync::LockGuard lock(sink_lock_);
  return sink_;
}

// Returns the old sink instead of dropping it, so its last reference is not released while the
// lock is held.
velto_core::telemetry::SharedTraceSink AppServices::replace_sink(velto_core::telemetry::SharedTraceSink fresh) {
  velto_base::sync::LockGuard lock(sink_lock_);
  return std::exchange(sink_, std::move(fresh));
}

// A dictation counts as active while its chord is in use or while dictations_keeping is above
// zero. The counter is read first, as it needs no lock.
bool AppServices::dictation_active() const {
  if (dictations_keeping->load() != 0) return true;
  velto_base::sync::LockGuard lock(dictation_tracker->mu);
  return dictation_tracker->tracker.phase != velto_core::dictation::ChordPhase::Idle;
}

bool AppServices::wiping() const { return wipe_in_progress->load(); }

// Both preconditions are tested before anything is built, so an early error leaves nothing half
// started. The result is only returned; storing it in the program's states is up to the caller.
std::expected<std::shared_ptr<AppServices>, std::string> start_app_services(shell::App& app, const machine::Machine& machine) {
  auto st = app.states().settings;
  if (!st) return std::unexpected(std::string("the program's services need the settings, which are not loaded"));
  if (!app.paths().data_dir) {
    return std::unexpected(std::string(
        "could not resolve the app data directory for the local model server's state: the application data folder is "
        "unknown"));
  }
  std::uint32_t idle_minutes = 0;
  {
    velto_base::sync::LockGuard lock(st->settings_lock);
    idle_minutes = st->config.asr_idle_unload_minutes;
  }
  // Read once, here: a later change of the setting takes effect at the next start.
  std::optional<std::chrono::nanoseconds> idle;
  // A setting of 0 leaves idle empty instead of making it a zero-length wait, while 5 gives five
  // minutes in nanoseconds. Speech recognition and the local model server both get this value.
  if (idle_minutes != 0) idle = std::chrono::minutes(idle_minutes);
  const auto& data = *app.paths().data_dir;

  AppServiceParts parts;
  // Made here, not left to the AppServices constructor, so that the local runtime below and the
  // finished services share the same counter.
  parts.reap_count = velto_core::watchdog::new_orphan_counter();
  auto loader = machine.engine_loader ? machine.engine_loader : velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto);
  // The clock is dereferenced here, so machine must come with one.
  parts.asr_lifecycle = velto_core::asr::asr_lifecycle_new(loader, idle, *machine.clock);
  // The language-model gateway, over the key store when there is one.
  if (machine.llm) {
    // A gateway supplied by the machine wins over the key store; with neither, a plain gateway is
    // made.
    parts.llm_gateway = machine.llm;
  } else if (machine.secrets) {
    parts.llm_gateway = velto_core::llm::ChatGateway::with_keystore(
        velto_core::keystore::keystore_over(context::kIdentifier, machine.secrets));
  } else {
    parts.llm_gateway = std::make_shared<velto_core::llm::ChatGateway>();
  }
  parts.local_runtime = local_rt::local_runtime_new(
      data / "local-llm", idle,
      local_rt::RuntimeServices{.processes = machine.processes, .verify = local_runtime_verifier(app), .clock = machine.clock},
      parts.reap_count);
  parts.local_cleanup = std::make_shared<local_cleanup::LocalCleanupService>();
  {
    auto& service = *parts.local_cleanup;
    // The gateway and the runtime are copied from parts, so both must be set before this block,
    // and the block must run before parts is moved away.
    service.gateway = parts.llm_gateway;
    service.runtime = parts.local_runtime;
    service.launch = local_launch_services(app, machine.processes);
    // The size in force (the setting, else the local profile's recommendation) names the model.
    service.chosen_model = [&app]() -> std::optional<velto_core::llm::LocalModelEntry> {
      return settings::chosen_local_cleanup_model(app).model;
    };
    // Returns a copy of the vocabulary made under the lock, so the caller can use it freely while
    // the settings change.
    service.terms = [st] {
      velto_base::sync::LockGuard lock(st->settings_lock);
      return st->config.cleanup_vocabulary;
    };
  }
  // Takes settings_lock itself, so that lock must not be held at this point.
  parts.trace_sink = choose_trace_sink(app, *st);
  std::optional<std::string> not_saved;
  parts.trace_store = open_history(data, not_saved);
  auto services = std::make_shared<AppServices>(std::move(parts));
  // The warning lives inside AppServices, so the reason has to wait in not_saved until the object
  // exists.
  if (not_saved) services->history_warning.set(*not_saved);
  return services;
}

// Covers dictation, a running meeting session and a capture still in flight. The services and the
// capture are used without a null test, so call this only once both are in place.
bool is_recording_active(shell::App& app) {
  if (app.states().services->dictation_active()) return true;
  return app.process().meeting_session_active.load() != 0 || app.process().capture->in_flight.load() != 0;
}

}  // namespace velto_app_lib::services
