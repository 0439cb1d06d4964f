/*
 * Builds, shares and stops the one local model runtime kept in the service's slot. A dictation or
 * a prewarm asks for the chosen model, and the slot's runtime is reused if it serves that model or
 * replaced by a new one after the model file, server and backend have been found. The cleanup
 * stage then works through a model object that shares ownership of the runtime. Missing pieces are
 * noted as a normal state of the machine, while other failures go back to the caller as such. The
 * slot is read and changed under slot_lock.
 */
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"

#include <exception>

#include "velto_app_lib/local_cleanup/log_target.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/local_cleanup.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::local_cleanup {
namespace {
namespace log = velto_base::logging;
namespace cl = velto_core::cleanup;
using local_rt::LocalFailureKind;
}  // namespace

// Looks for the model file, then the server, then the backend, and stops at the first one missing.
// With neither model nor server the answer is therefore ModelMissing. An unset callback counts the
// same as one that finds nothing, and a failed probe is reported as RuntimeMissing.
std::expected<LaunchConfig, LocalFailureKind> local_llm_launch_config(const LaunchConfigServices& services,
                                                                      const velto_core::llm::LocalModelEntry& entry,
                                                                      std::uint8_t caller_mode) {
  auto model_file = services.model_file ? services.model_file(entry) : std::nullopt;
  if (!model_file) return std::unexpected(LocalFailureKind::ModelMissing);
  if (!services.server_runtime) return std::unexpected(LocalFailureKind::RuntimeMissing);
  auto server = services.server_runtime();
  if (!server) return std::unexpected(LocalFailureKind::RuntimeMissing);
  auto probe = services.backend_probe ? services.backend_probe() : std::nullopt;
  if (!probe) return std::unexpected(LocalFailureKind::RuntimeMissing);
  auto plan = local_rt::sidecar_launch_settings(entry, std::move(*server), std::move(*model_file), probe->backend,
                                                     local_rt::tier_of_caller_mode(caller_mode),
                                                     services.logical_processors);
  return LaunchConfig{std::move(plan), std::move(*probe)};
}

ServerCleanupModel::ServerCleanupModel(std::shared_ptr<local_rt::LocalCleanupRuntime> runtime,
                                       std::function<std::vector<std::string>()> terms)
    : runtime_(std::move(runtime)), terms_(std::move(terms)) {}

ServerCleanupModel::~ServerCleanupModel() = default;

// Translates the stage's request into the runtime's own, awaits the answer and copies its text,
// cost, latency and token counts back. The parameters are taken by value because the coroutine may
// suspend after the caller's arguments are gone.
velto_base::async::Task<std::expected<cl::CleanupResponse, cl::CleanupFailureKind>> ServerCleanupModel::cleanup_chat(
    std::string text, cl::LocalCleanupRequest request, std::chrono::milliseconds budget) {
  local_rt::LocalCleanupRequest req;
  // Asked for on each call, so a change to the vocabulary takes effect without a new runtime.
  if (terms_) req.terms = terms_();
  req.extra_instructions = std::move(request.extra_text);
  req.trace_id = std::move(request.trace_id);
  req.timeout_ms = static_cast<std::uint64_t>(budget.count());
  // The style of the dictation (plain or clean-to-Markdown) as the prompt version of this model.
  req.prompt_version = request.extra_code;
  // Dropping this task (the finish budget ran out) abandons the request.
  auto call = runtime_->sidecar_chat(runtime_->runtime().own_async(), std::move(text), std::move(req));
  auto answer = co_await std::move(call);
  // The stage decides by the kind of failure alone, so the rest of the runtime's error ends here.
  if (!answer) co_return std::unexpected(answer.error().kind);
  co_return cl::CleanupResponse{std::move(answer->text), std::move(answer->model), std::string(answer->prompt_id),
                                answer->cost_usd,         answer->latency_ms,       answer->tokens_in,
                                answer->tokens_out};
}

std::string ServerCleanupModel::status_model_id() { return runtime_->local_runtime_status().model; }

std::optional<velto_core::trace::ModelPlacement> ServerCleanupModel::take_placement() {
  auto p = runtime_->local_runtime_take_placement();
  if (!p) return std::nullopt;
  return trace_placement(*p);
}

// Copies field by field because the names differ: free_mib, for one, becomes
// device_free_before_mib.
velto_core::trace::ModelPlacement trace_placement(const local_rt::ModelPlacement& p) {
  velto_core::trace::ModelPlacement out;
  out.model_id = p.model;
  out.backend = p.backend;
  out.device = p.device;
  out.load_ms = p.load_ms;
  out.device_bytes_mib = p.device_mib;
  out.ram_bytes_mib = p.ram_mib;
  out.layers_offloaded = p.layers;
  out.device_free_before_mib = p.free_mib;
  return out;
}

std::expected<std::shared_ptr<local_rt::LocalCleanupRuntime>, LocalFailureKind> ensure_local_cleanup_runtime(
    LocalCleanupService& service, const velto_core::llm::LocalModelEntry& entry) {
  // Held during the probe and the construction as well. Two callers arriving together thus get one
  // runtime: the second waits, finds the model already in the slot and shares it.
  velto_base::sync::LockGuard lock(service.slot_lock);
  if (service.running) {
    // Only the model id is compared. Other changes of settings do not replace the runtime here;
    // for those, stop_local_cleanup_runtime must empty the slot first.
    if (service.running->local_runtime_status().model == entry.model_id) return service.running;
    // Let go before the new launch is worked out, so a failure below leaves the slot empty and not
    // filled with the wrong model. A caller still holding the old runtime keeps it alive.
    service.running.reset();
  }
  // Mode 0 asks for the context tier of dictation cleanup.
  auto config = local_llm_launch_config(service.launch, entry, 0);
  if (!config) return std::unexpected(config.error());
  service.running = std::make_shared<local_rt::LocalCleanupRuntime>(std::move(config->probe), std::move(config->plan),
                                                                    service.gateway, service.runtime);
  const auto status = service.running->local_runtime_status();
  log::info(kTarget, "local cleanup runtime constructed (first Local-mode use this session)",
            {{"backend", local_rt::backend_name(status.backend)}, {"model", status.model}});
  return service.running;
}

namespace {

// A server runtime or model file that is not there is how a machine starts out, not a fault:
// it is told once (true) instead of at every dictation. Other kinds are failures (false).
bool note_expected_absence(LocalCleanupService& service, const velto_core::llm::LocalModelEntry* entry,
                           LocalFailureKind kind) {
  // For other kinds nothing is noted, and the false result tells the caller to treat it as a real
  // failure.
  if (kind != LocalFailureKind::ModelMissing && kind != LocalFailureKind::RuntimeMissing) return false;
  // What is wrong with the server runtime, if anything: the model is looked for first, so a
  // machine without either hears about both at once.
  std::optional<std::string> runtime = "no local model server runtime is set up";
  if (service.launch.server_runtime) {
    auto server = service.launch.server_runtime();
    // A server that is found clears the complaint; otherwise its own error text replaces the
    // general one.
    runtime = server ? std::nullopt : std::optional(server.error());
    // With the server present, RuntimeMissing points to the later step of local_llm_launch_config,
    // the backend probe.
    if (server && kind == LocalFailureKind::RuntimeMissing) {
      runtime = "the local model server " + server->string() + " could not be probed";
    }
  }
  std::string why;
  if (kind == LocalFailureKind::ModelMissing) {
    why = "no local cleanup model is chosen";
    if (entry) {
      const std::string name =
          entry->display_name.empty() ? entry->model_id : entry->display_name + " (" + entry->model_id + ")";
      why = "the local cleanup model " + name + " is not downloaded";
    }
    // With both missing the text reads, for example, "no local cleanup model is chosen; no local
    // model server runtime is set up".
    if (runtime) why += "; " + *runtime;
  } else {
    why = runtime.value_or("the local model server runtime cannot be used");
  }
  note_local_cleanup_absence(service, std::move(why));
  return true;
}

}  // namespace

// Turns each outcome into a readiness value for the cleanup stage. The caller's model_id is used
// only while no entry is known; after that the chosen entry's id is reported, which may differ.
// The last field of an unavailable result says whether the absence has been noted already.
cl::LocalCleanupReadiness resolve_local_cleanup_runtime_job(LocalCleanupService& service, const std::string& model_id) {
  // No model table on this machine: the runtime cannot be had.
  if (!service.chosen_model) {
    note_local_cleanup_absence(service, "no local model table is known on this machine");
    return cl::LocalUnavailable{model_id, cl::CleanupFailureKind::RuntimeMissing, true};
  }
  auto entry = service.chosen_model();
  if (!entry) {
    const bool told = note_expected_absence(service, nullptr, LocalFailureKind::ModelMissing);
    return cl::LocalUnavailable{model_id, cl::CleanupFailureKind::ModelMissing, told};
  }
  auto resolved = ensure_local_cleanup_runtime(service, *entry);
  if (!resolved) {
    const bool told = note_expected_absence(service, &*entry, resolved.error());
    return cl::LocalUnavailable{entry->model_id, resolved.error(), told};
  }
  // Success passes no reason, where the paths above pass the text of what is missing.
  note_local_cleanup_absence(service, std::nullopt);
  // The model object shares ownership, so emptying the slot during a dictation does not destroy
  // the runtime under it.
  return cl::LocalReady{entry->model_id, std::make_shared<ServerCleanupModel>(std::move(*resolved), service.terms),
                       std::nullopt, 0, 0};
}

void prewarm_local_cleanup(const std::shared_ptr<LocalCleanupService>& service) {
  // Starts as ModelMissing, which stands when no model is chosen and resolution is never tried.
  std::expected<std::shared_ptr<local_rt::LocalCleanupRuntime>, LocalFailureKind> resolved =
      std::unexpected(LocalFailureKind::ModelMissing);
  std::optional<velto_core::llm::LocalModelEntry> entry;
  // An exception from looking up the model or building the runtime is logged and ends the warm-up
  // here, since no dictation depends on its result.
  try {
    entry = service->chosen_model ? service->chosen_model() : std::nullopt;
    if (entry) resolved = ensure_local_cleanup_runtime(*service, *entry);
  } catch (const std::exception& e) {
    log::warn(kTarget, "local cleanup prewarm task panicked (fail-open); the dictation path is unaffected",
              {{"join_err", e.what()}});
    return;
  }
  if (!resolved) {
    // An expected absence returns before the warning, so a machine without the model or server
    // does not log a failure at each prewarm.
    if (note_expected_absence(*service, entry ? &*entry : nullptr, resolved.error())) return;
    log::warn(kTarget, "local cleanup is selected but its runtime could not be resolved; nothing to prewarm",
              {{"reason", local_rt::failure_kind_name(resolved.error())}});
    return;
  }
  note_local_cleanup_absence(*service, std::nullopt);
  // A failed warm-up is only logged. The runtime stays in the slot, so the next dictation finds it
  // and tries again.
  if (auto warm = (*resolved)->ensure_sidecar_ready(); !warm) {
    log::warn(kTarget,
              "local cleanup prewarm failed; the next dictation will re-attempt and, if cleanup still fails, preserve "
              "normalized input for the delivery attempt",
              {{"reason", local_rt::failure_kind_name(warm.error().kind)}});
  }
}

void stop_local_cleanup_runtime(LocalCleanupService& service) {
  // Done before slot_lock is taken, because ensure_local_cleanup_runtime may hold that lock
  // through a slow probe and would delay the unload.
  if (service.runtime) service.runtime->local_runtime_unload();
  std::shared_ptr<local_rt::LocalCleanupRuntime> running;
  {
    velto_base::sync::LockGuard lock(service.slot_lock);
    // Moved out under the lock and unloaded after it is released, so a slow unload does not block
    // a caller that wants a new runtime. The local pointer keeps the object alive until the unload
    // returns.
    running = std::move(service.running);
    service.running.reset();
  }
  if (running) running->local_runtime_unload();
}

}  // namespace velto_app_lib::local_cleanup
