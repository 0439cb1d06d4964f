/*
 * Starts the slow loads for a dictation early and keeps stale ones from running. The hook reads
 * the settings, may queue the local cleanup, then takes a new generation number and, for a
 * segmented engine, queues a load that carries it. The in-flight count rises when that load is
 * queued and falls when its job ends, so it covers the wait in the queue too.
 */
#include "velto_app_lib/dictation/prewarm.hpp"

#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/dictation/log_target.hpp"

namespace velto_app_lib::dictation {
namespace {
namespace log = velto_base::logging;
}  // namespace

void asr_prewarm_job(const std::string& model_id, const std::shared_ptr<velto_core::asr::AsrLifecycle>& lifecycle,
                     std::uint64_t generation) {
  // The count goes down however the load ends, a throwing one included.
  struct Lower {
    std::atomic<std::uint64_t>& count;
    ~Lower() {
      auto n = count.load();
      // A failed exchange puts the current count into `n`, so each round tests a fresh value. The
      // count stops at zero instead of wrapping round to a huge unsigned number.
      while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {
      }
    }
  } lower{*lifecycle->shared};
  // There are three results: an error, success with nothing loaded because the generation was
  // superseded, and a loaded engine. The outer test must come first, since the inner one reads the
  // success value.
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
                         std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup, SpawnBlocking spawn_blocking)
    : app_state_(std::move(app_state)),
      lifecycle_(std::move(lifecycle)),
      local_cleanup_(std::move(local_cleanup)),
      spawn_blocking_(std::move(spawn_blocking)) {}

void PrewarmHook::prewarm_for_dictation(std::string_view model_id, EngineKind kind) const {
  if (app_state_ && local_cleanup_) {
    velto_core::config::CleanupMode mode;
    bool markdown = false;
    {
      velto_base::sync::LockGuard lock(app_state_->settings_lock);
      mode = app_state_->config.cleanup_mode;
    }
    {
      velto_base::sync::LockGuard lock(app_state_->settings_lock);
      markdown = app_state_->config.markdown_enabled;
    }
    if (mode == velto_core::config::CleanupMode::Local || markdown) {
      spawn_blocking_("local cleanup prewarm", [service = local_cleanup_] { local_cleanup::prewarm_local_cleanup(service); });
    }
  }
  // Every call makes queued prewarms stale, also one that asks for none itself.
  const std::uint64_t generation = lifecycle_->generation.fetch_add(1) + 1;
  if (kind != EngineKind::Segmented) return;
  // Raised before the job is queued, because the job may run and lower the count before
  // `spawn_blocking_` returns. The id is copied into the job since the view may not live that
  // long.
  lifecycle_->shared->fetch_add(1);
  spawn_blocking_("asr prewarm", [id = std::string(model_id), lifecycle = lifecycle_, generation] {
    asr_prewarm_job(id, lifecycle, generation);
  });
}

}  // namespace velto_app_lib::dictation
