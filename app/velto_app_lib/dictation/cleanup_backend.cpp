/*
 * Turns a dictation's cleanup route into a backend object, in a coroutine that may have to wait
 * first. The local route waits for a readiness job run as blocking work, the own-server route
 * hands over to build_own_server_cleanup, and whatever is left gets a cloud backend without a
 * wait. Trouble on the local route is not reported as an error: it is stored in the backend as a
 * LocalUnavailable with its reason.
 */
#include "velto_app_lib/dictation/cleanup_backend.hpp"

#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/local_cleanup/local_cleanup_runtime.hpp"
#include "velto_core/watchdog/watchdog.hpp"

namespace velto_app_lib::dictation {

velto_base::async::Task<std::shared_ptr<const velto_core::cleanup::CleanupBackend>> build_cleanup(
    DictationServices& s, const CleanupSettingsSnapshot& cleanup, const std::string& trace_id,
    velto_core::config::CleanupMode route, bool capture_failed, std::chrono::milliseconds budget, bool markdown) {
  namespace cl = velto_core::cleanup;
  namespace cfg = velto_core::config;
  if (route == cfg::CleanupMode::Local) {
    const std::string model = cleanup.local_model_id;
    // Returns before the readiness job is spawned, so a failed capture spends none of the budget
    // on the local service.
    if (capture_failed) {
      co_return std::make_shared<cl::LocalCleanup>(cl::LocalUnavailable{model, cl::CleanupFailureKind::DisabledForSession}, budget);
    }
    // The job captures its own shared_ptr and a copy of the model id, so it depends neither on
    // this coroutine's frame nor on `s`.
    std::shared_ptr<local_cleanup::LocalCleanupService> svc = s.local_cleanup;
    auto job = s.runtime->spawn_blocking([svc, model]() -> cl::LocalCleanupReadiness {
      if (!svc) return cl::LocalUnavailable{model, cl::CleanupFailureKind::RuntimeMissing};
      return local_cleanup::resolve_local_cleanup_runtime_job(*svc, model);
    });
    auto watched = velto_core::watchdog::watch_blocking<cl::LocalCleanupReadiness>(
        s.watch(), velto_core::watchdog::WatchedStage::Cleanup, budget, trace_id, s.reap_count, std::move(job));
    auto w = co_await std::move(watched);
    // ReadyTimeout stands if the watch fired. Otherwise the job's result replaces it, or
    // SpawnFailed when the join yielded no value.
    cl::LocalCleanupReadiness readiness = cl::LocalUnavailable{model, cl::CleanupFailureKind::ReadyTimeout};
    if (!velto_core::watchdog::fired(w)) {
      auto& joined = std::get<0>(w);
      readiness = joined ? std::move(*joined) : cl::LocalUnavailable{model, cl::CleanupFailureKind::SpawnFailed};
    }
    // The model's prompt version for the dictation's style travels as the request's code.
    if (auto* ready = std::get_if<cl::LocalReady>(&readiness)) {
      ready->extra_code = markdown ? cleanup.local_markdown_prompt : cleanup.local_prompt;
    }
    co_return std::make_shared<cl::LocalCleanup>(std::move(readiness), budget);
  }
  if (route == cfg::CleanupMode::OwnServer) {
    auto building = build_own_server_cleanup(s, cleanup, trace_id, budget, markdown);
    auto built = co_await std::move(building);
    co_return built;
  }
  auto gateway = gateway_cleanup(s.watch(), s.llm_gateway, cleanup.own_server);
  // Every route but Local and OwnServer lands here, and the flag is true for Cloud alone.
  auto plan = cloud_cleanup_plan(cleanup, route == cfg::CleanupMode::Cloud, markdown);
  co_return std::make_shared<cl::CloudCleanup>(plan.primary, plan.fallback, plan.cloud, gateway, budget);
}

}  // namespace velto_app_lib::dictation
