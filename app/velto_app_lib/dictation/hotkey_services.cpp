/*
 * Builds the services that dictation shares and stores them in HotkeyState, and answers which
 * speech model is in force and why it may be unavailable. start_dictation_services works in
 * dependency order: the language-model gateway and the local runtime come first, because the
 * cleanup service is then pointed at both. A missing data folder path ends start-up with an error,
 * while a folder or history file that cannot be had only costs persistence. Settings are read
 * under settings_lock, and values are copied out before they are used.
 */
#include "velto_app_lib/dictation/hotkey_state_internal.hpp"

#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/context/identity.hpp"
#include "velto_app_lib/dictation/dictation_platform.hpp"
#include "velto_app_lib/dictation/hotkey_state.hpp"
#include "velto_app_lib/dictation/log_target.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_service.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_core/history/memory_store.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace cfg = velto_core::config;

// The dictation model when the setting names none: the batch model of the included tier.
constexpr std::string_view kDefaultDictationModel = "parakeet-tdt-0.6b-v3-int8-prs";

// Where a launch plan's parts come from here: the server beside the program, its backend
// probed once through the process spawner.
local_cleanup::LaunchConfigServices local_launch_services(shell::App& app,
                                           std::shared_ptr<velto_platform::child_process::ProcessSpawner> processes) {
  // The plan holds callbacks, not results, so the server is looked up again whenever one of them
  // is called. They capture the folder path by value and do not depend on `app` afterwards.
  local_cleanup::LaunchConfigServices launch;
  const auto resources = app.paths().program.parent_path();
  launch.server_runtime = [resources]() -> std::expected<std::filesystem::path, std::string> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found) return std::unexpected(found.error());
    return found->server_exe;
  };
  // The cache sits behind a shared pointer, so copies of this callback use the same one. No server
  // or no spawner gives nullopt, and no probe is tried.
  launch.backend_probe = [resources, processes, cache = std::make_shared<settings::BackendProbeCache>()]()
      -> std::optional<velto_core::llm::local_runtime::BackendProbe> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found || !processes) return std::nullopt;
    return settings::local_backend_probe(*cache, *found, *processes);
  };
  // The standard lets this be 0 when the number of processors cannot be told.
  launch.logical_processors = std::thread::hardware_concurrency();
  return launch;
}

// The server must match the pin of the runtime it was found with before it runs.
velto_core::llm::local_runtime::RuntimeVerifier local_runtime_verifier(shell::App& app) {
  // The lookup runs at each verification, so the pin belongs to the runtime found at that moment
  // and not to one remembered from start-up.
  return [resources = app.paths().program.parent_path()](const std::filesystem::path& exe)
             -> std::expected<void, velto_core::llm::local_runtime::LocalRuntimeError> {
    auto found = settings::find_local_server_runtime(resources);
    if (!found) {
      // A failed lookup is reported as RuntimeMissing, which keeps it apart from a server that was
      // found but did not pass the check.
      return std::unexpected(velto_core::llm::local_runtime::LocalRuntimeError{
          found.error(), {}, velto_core::llm::local_runtime::LocalFailureKind::RuntimeMissing});
    }
    return velto_core::llm::local_runtime::runtime_verifier(found->pin)(exe);
  };
}

}  // namespace

namespace {

// The id that both public model functions start from, so they judge the same model by the same
// rules.
std::string configured_asr_model_id(settings::AppState& state) {
  std::optional<std::string> id;
  {
    // Held only for the copy; resolving the id needs no lock.
    velto_base::sync::LockGuard lock(state.settings_lock);
    id = state.config.asr_model;
  }
  // An unset and an empty setting both mean the default. Only an id taken from the settings goes
  // through the retired-id lookup.
  if (!id || id->empty()) return std::string(kDefaultDictationModel);
  return velto_asr::models::resolve_retired_model_id(*id);
}

}  // namespace

// `absence` returns a reason when the model cannot be had, so a value from it means no here. With
// no `absence` callback the configured id is returned unchecked.
std::optional<std::string> effective_asr_model_id(settings::AppState& state, const ModelAbsence& absence) {
  auto id = configured_asr_model_id(state);
  if (absence && absence(id)) return std::nullopt;
  return id;
}

// The counterpart of effective_asr_model_id: for the same answer from `absence`, exactly one of
// the two returns a value. Without a callback nothing is known to be missing, so there is no
// notice.
std::optional<std::string> dictation_model_absence(settings::AppState& state, const ModelAbsence& absence) {
  if (!absence) return std::nullopt;
  const auto id = configured_asr_model_id(state);
  auto why = absence(id);
  if (!why) return std::nullopt;
  return fmt::format("The dictation model \"{}\" isn't on this computer: {}.", id, *why);
}

std::shared_ptr<local_cleanup::LocalCleanupService> new_local_cleanup_service() { return std::make_shared<local_cleanup::LocalCleanupService>(); }

// The platform's factory is asked even while telemetry is off, since `enabled` is passed to it as
// an argument. The tracing sink is the fallback when there is no factory or it returns null, so
// the result is never null.
velto_core::telemetry::SharedTraceSink choose_trace_sink(const shell::App& app, settings::AppState& state) {
  bool enabled = false;
  std::string endpoint;
  {
    // One lock covers both reads, so the switch and the endpoint belong to the same state of the
    // settings.
    velto_base::sync::LockGuard lock(state.settings_lock);
    enabled = state.config.telemetry_enabled;
    endpoint = state.config.telemetry_endpoint;
  }
  if (app.services().make_trace_sink) {
    if (auto sink = app.services().make_trace_sink(enabled, endpoint, context::release_text())) return sink;
  }
  return std::make_shared<velto_core::telemetry::TracingTraceSink>();
}

// An error return leaves `state` partly filled, and the caller is expected to drop it. `st`,
// `platform.clock` and the state's cleanup service must be set, as they are dereferenced without a
// check.
std::expected<void, std::string> start_dictation_services(shell::App& app, const std::shared_ptr<HotkeyState>& state,
                                                        DictationPlatform& platform, DictationWarnings& warnings,
                                                        const std::shared_ptr<settings::AppState>& st,
                                                        std::optional<std::chrono::nanoseconds> idle) {
  // The engine lifecycle.
  auto loader = platform.engine_loader ? platform.engine_loader
                                        : velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto);
  // An empty `idle` is passed on as it is, here and to the local runtime below, so both follow one
  // setting.
  state->asr_lifecycle = velto_core::asr::asr_lifecycle_new(loader, idle, *platform.clock);
  // The language-model gateway, over the key store when there is one.
  if (platform.llm) {
    // A gateway supplied by the platform wins over the key store, which lets a caller replace the
    // language model whole.
    state->llm_gateway = platform.llm;
  } else if (platform.secrets) {
    state->llm_gateway = velto_core::llm::ChatGateway::with_keystore(
        velto_core::keystore::keystore_over(context::kIdentifier, platform.secrets));
  } else {
    state->llm_gateway = std::make_shared<velto_core::llm::ChatGateway>();
  }
  // The data folder.
  if (!app.paths().data_dir) {
    // Checked before the local runtime is made, because the path is dereferenced there and again
    // for the history stores.
    return std::unexpected(std::string(
        "could not resolve the app data directory for the local model server's state: the application data folder is "
        "unknown"));
  }
  // The orphan counter is the state's own, and init hands the same one to the dictation services,
  // so both add to one count.
  state->local_runtime = velto_core::llm::local_runtime::local_runtime_new(
      *app.paths().data_dir / "local-llm", idle,
      velto_core::llm::local_runtime::RuntimeServices{
          .processes = platform.processes, .verify = local_runtime_verifier(app), .clock = platform.clock},
      state->reap_count);
  // The local cleanup service.
  {
    // Filled in place, not replaced: the object has existed since the state was constructed, and
    // holders of its pointer see these fields.
    auto& service = *state->local_cleanup_service;
    service.gateway = state->llm_gateway;
    service.runtime = state->local_runtime;
    service.launch = local_launch_services(app, platform.processes);
    // The size in force (the setting, else the local profile's recommendation) names the model.
    service.chosen_model = [&app]() -> std::optional<velto_core::llm::LocalModelEntry> {
      return settings::chosen_local_cleanup_model(app).model;
    };
    // Reads the vocabulary at each call, so an edit in the settings applies without a restart. The
    // captured pointer keeps the settings alive for as long as the callback exists.
    service.terms = [st] { return read_setting(*st, &cfg::AppConfig::cleanup_vocabulary); };
  }
  // The trace sink.
  {
    // Chosen before sink_lock is taken, so settings_lock and sink_lock are never held together
    // here.
    auto sink = choose_trace_sink(app, *st);
    velto_base::sync::LockGuard lock(state->sink_lock);
    state->trace_sink = std::move(sink);
  }
  // The data folder made, and the stores in it.
  const auto& data = *app.paths().data_dir;
  std::error_code ec;
  // A folder that already exists is not an error; `ec` is set only when the folder cannot be had.
  std::filesystem::create_directories(data, ec);
  if (ec) {
    velto_base::logging::error(kTarget, "the app data folder could not be created; history will not persist this session",
                               {{"path", data.string()}, {"err", ec.message()}});
    warnings.set_history_store_warning("couldn't create the app data folder: " + ec.message());
    // Each branch sets trace_store, so the maintenance jobs and the driver's services always
    // receive a store. This one lasts only as long as the process.
    state->trace_store = std::make_shared<velto_core::history::MemoryTraceStore>();
  } else if (auto store = velto_core::history::open_trace_store(data / "history.redb")) {
    // A newer build's file is listed but not written: say so from the start.
    if (auto why = (*store)->write_refusal()) warnings.set_history_store_warning(*why);
    state->trace_store = *store;
  } else {
    velto_base::logging::error(kTarget,
                               "the trace store could not be opened; history will not persist this session and "
                               "dictation text is still delivered",
                               {{"path", (data / "history.redb").string()}, {"err", store.error().text()}});
    warnings.set_history_store_warning("couldn't open the history file: " + store.error().text());
    state->trace_store = std::make_shared<velto_core::history::MemoryTraceStore>();
  }
  // The settings show a missing model before the first dictation needs it.
  if (st) warnings.set_model_warning(dictation_model_absence(*st, platform.model_absence));
  return {};
}

}  // namespace velto_app_lib::dictation
