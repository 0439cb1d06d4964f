/*
 * Loads speech and local cleanup engines ahead of their first use, so a dictation need not wait
 * for a cold start. The hook decides per dictation which jobs to queue, and the jobs do the slow
 * work on blocking workers. Cleanup jobs share one runtime slot guarded by its lock, while speech
 * jobs share a generation number and a count of pending prewarms. A failed prewarm is only logged.
 */
#include "velto_app_lib/hotkey/prewarm.hpp"

#include <exception>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_app_lib/hotkey/log_target.hpp"

namespace velto_app_lib::hotkey {
namespace {
namespace log = velto_base::logging;
using local_rt::LocalFailureKind;
}  // namespace

// Looks up the model file, the server and the backend probe in that order and stops at the first
// gap, so with model and server both absent the answer is ModelMissing. An unset callback counts
// like one that found nothing, and an absent probe is reported as RuntimeMissing too.
std::expected<LaunchConfig, LocalFailureKind> local_llm_launch_config(const LaunchConfigServices& services,
                                                                      const velto_core::llm::LocalModelEntry& entry,
                                                                      std::uint8_t caller_mode) {
  auto model_file = services.model_file ? services.model_file(entry) : std::nullopt;
  if (!model_file) return std::unexpected(LocalFailureKind::ModelMissing);
  auto server = services.server_runtime ? services.server_runtime() : std::nullopt;
  if (!server) return std::unexpected(LocalFailureKind::RuntimeMissing);
  auto probe = services.backend_probe ? services.backend_probe() : std::nullopt;
  if (!probe) return std::unexpected(LocalFailureKind::RuntimeMissing);
  auto plan = local_rt::sidecar_launch_settings(entry, std::move(*server), std::move(*model_file), probe->backend,
                                                     local_rt::tier_of_caller_mode(caller_mode),
                                                     services.logical_processors);
  return LaunchConfig{std::move(plan), std::move(*probe)};
}

std::expected<std::shared_ptr<local_rt::LocalCleanupRuntime>, LocalFailureKind> ensure_local_cleanup_runtime(
    LocalRuntimeSlot& service, const velto_core::llm::LocalModelEntry& entry) {
  // The lock is held through construction, so two callers asking for the same model at once end up
  // with one runtime: the second finds it in the slot.
  std::lock_guard lock(service.slot_lock);
  if (service.running) {
    if (service.running->local_runtime_status().model == entry.model_id) return service.running;
    // A runtime for another model leaves the slot before the new configuration is resolved. If
    // that then fails, the slot stays empty and the next call tries again. Callers still holding
    // the old pointer keep that runtime alive.
    service.running.reset();
  }
  auto config = local_llm_launch_config(service.launch, entry, 0);
  if (!config) return std::unexpected(config.error());
  service.running = std::make_shared<local_rt::LocalCleanupRuntime>(std::move(config->probe), std::move(config->plan),
                                                                         service.gateway, service.runtime);
  const auto status = service.running->local_runtime_status();
  log::info(kTarget, "local cleanup runtime constructed (first Local-mode use this session)",
            {{"backend", local_rt::backend_name(status.backend)}, {"model", status.model}});
  return service.running;
}

void prewarm_local_cleanup(const std::shared_ptr<LocalRuntimeSlot>& service) {
  // This starting value is also the answer when no model is chosen: `resolved` stays untouched and
  // the log gives ModelMissing as the reason.
  std::expected<std::shared_ptr<local_rt::LocalCleanupRuntime>, LocalFailureKind> resolved =
      std::unexpected(LocalFailureKind::ModelMissing);
  try {
    auto entry = service->chosen_model ? service->chosen_model() : std::nullopt;
    if (entry) resolved = ensure_local_cleanup_runtime(*service, *entry);
  } catch (const std::exception& e) {
    log::warn(kTarget, "local cleanup prewarm task panicked (fail-open); the dictation path is unaffected",
              {{"join_err", e.what()}});
    return;
  }
  if (!resolved) {
    log::warn(kTarget, "local cleanup is selected but its runtime could not be resolved; nothing to prewarm",
              {{"reason", local_rt::failure_kind_name(resolved.error())}});
    return;
  }
  // The sidecar is started after the slot lock has been released, so a slow start does not block
  // others who need the slot.
  if (auto warm = (*resolved)->ensure_sidecar_ready(); !warm) {
    log::warn(kTarget,
              "local cleanup prewarm failed; the next dictation will re-attempt and, if cleanup still fails, preserve "
              "normalized input for the delivery attempt",
              {{"reason", local_rt::failure_kind_name(warm.error().kind)}});
  }
}

void asr_prewarm_job(const std::string& model_id, const std::shared_ptr<velto_core::asr::AsrLifecycle>& lifecycle,
                     std::uint64_t generation) {
  // The count goes down however the load ends, a throwing one included.
  struct Lower {
    // The exchange loop keeps the unsigned count from wrapping: 2 becomes 1, but 0 stays 0, where
    // a plain decrement would give the largest 64-bit value. A failed exchange reloads `n`, so the
    // zero check is repeated on the fresh value.
    std::atomic<std::uint64_t>& count;
    ~Lower() {
      auto n = count.load();
      while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
      }
    }
  } lower{*lifecycle->shared};
  // There are two layers to this result: the outer one holds an engine error, and an empty inner
  // one means a newer generation overtook this job, which is normal and logged at debug level
  // only.
  auto loaded = velto_core::asr::ensure_loaded(*lifecycle, model_id, generation);
  if (!loaded) {
    log::warn(kTarget, "asr engine prewarm failed",
              {{"model_id", model_id}, {"err", velto_asr::asr_engine_error_fmt(loaded.error())}});
  } else if (!*loaded) {
    log::debug(kTarget, "skipped superseded ASR prewarm", {{"model_id", model_id}});
  } else {
    log::debug(kTarget, "asr engine prewarmed", {{"model_id", model_id}, {"duration_ms", (*loaded)->load_ms}});
  }
}

PrewarmHook::PrewarmHook(std::shared_ptr<settings::AppState> app_state,
                         std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle,
                         std::shared_ptr<LocalRuntimeSlot> local_cleanup, SpawnBlocking spawn_blocking)
    : app_state_(std::move(app_state)),
      lifecycle_(std::move(lifecycle)),
      local_cleanup_(std::move(local_cleanup)),
      spawn_blocking_(std::move(spawn_blocking)) {}

void PrewarmHook::prewarm_for_dictation(std::string_view model_id, PrewarmEngineKind kind) const {
  if (app_state_ && local_cleanup_) {
    velto_core::config::CleanupMode mode;
    bool markdown = false;
    {
      std::lock_guard lock(app_state_->settings_lock);
      mode = app_state_->config.cleanup_mode;
    }
    {
      std::lock_guard lock(app_state_->settings_lock);
      markdown = app_state_->config.markdown_enabled;
    }
    // Markdown needs the local runtime as well, so it is warmed even when the cleanup mode is not
    // Local.
    if (mode == velto_core::config::CleanupMode::Local || markdown) {
      spawn_blocking_("local cleanup prewarm", [service = local_cleanup_] { prewarm_local_cleanup(service); });
    }
  }
  // Every call makes queued prewarms stale, also one that asks for none itself.
  const std::uint64_t generation = lifecycle_->generation.fetch_add(1) + 1;
  if (kind != PrewarmEngineKind::Segmented) return;
  // The count rises before the job is queued, so waiting jobs are included and the job's own
  // decrement has something to take away.
  lifecycle_->shared->fetch_add(1);
  // The id is copied into a string because the caller's view may be gone by the time the job runs.
  spawn_blocking_("asr prewarm", [id = std::string(model_id), lifecycle = lifecycle_, generation] {
    asr_prewarm_job(id, lifecycle, generation);
  });
}

}  // namespace velto_app_lib::hotkey
