/*
 * Finds the local model server, asks it about its backend and build, and clears away servers left
 * by an earlier session. A found runtime carries its executable and pin, which the two probing
 * functions use to verify and run it. Both keep their answers in one BackendProbeCache under its
 * mutex.
 */
#include "velto_app_lib/settings/local_server_runtime.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"

namespace velto_app_lib::settings {

std::expected<LocalServerRuntime, std::string> find_local_server_runtime(const std::filesystem::path& resources) {
  auto own = velto_runtime_asset::runtime_pin_from_env();
  // An error from the environment's runtime ends the search; the bundled one is tried only when
  // none is named there.
  if (!own) return std::unexpected("the local model server runtime was not found: " + own.error());
  if (*own) {
    return LocalServerRuntime{(*own)->folder / velto_runtime_asset::SERVER_FILE_NAME, std::move((*own)->pin), true};
  }
  auto pin = velto_runtime_asset::pinned_runtime();
  // Looked up even without a pin, because the lookup also supplies the error text.
  auto lookup = velto_runtime_asset::locate_bundled_runtime(resources, pin.has_value());
  if (!pin || !lookup.found) {
    return std::unexpected("the local model server runtime was not found: " +
                           velto_runtime_asset::runtime_lookup_error_fmt(lookup));
  }
  return LocalServerRuntime{std::move(*lookup.found), std::move(*pin)};
}

velto_core::llm::local_runtime::BackendProbe local_backend_probe(BackendProbeCache& cache, const LocalServerRuntime& runtime,
                                                                 velto_platform::child_process::ProcessSpawner& processes) {
  // Held during the probe, so a second caller waits for the first answer instead of starting
  // another. That answer is then returned whatever runtime is passed, so a cache belongs to one
  // runtime.
  velto_base::sync::LockGuard lock(cache.mutex);
  if (!cache.probed) {
    cache.probed = velto_core::llm::local_runtime::probe_local_backend(
        runtime.server_exe, processes, velto_core::llm::local_runtime::runtime_verifier(runtime.pin));
  }
  return *cache.probed;
}

std::string local_runtime_build(BackendProbeCache& cache, const LocalServerRuntime& runtime,
                                velto_platform::child_process::ProcessSpawner& processes) {
  // A bundled server's build is known from its pin, so neither the lock nor a process is needed.
  if (!runtime.own) return runtime.pin.build_tag;
  velto_base::sync::LockGuard lock(cache.mutex);
  if (!cache.build) {
    cache.build = velto_core::llm::local_runtime::probe_runtime_build(
        runtime.server_exe, processes, velto_core::llm::local_runtime::runtime_verifier(runtime.pin));
    // Caches a substitute when the server gives no build, which also avoids asking again. A hash
    // starting 0123456789abcdef gives "local-0123456789ab".
    if (!cache.build) cache.build = "local-" + runtime.pin.server_sha256.substr(0, 12);
  }
  return *cache.build;
}

void sweep_local_server_orphans(const std::filesystem::path& data_dir, const std::filesystem::path& resources,
                                velto_platform::child_process::ProcessSpawner& processes) {
  const auto folder = data_dir / "local-llm";
  std::error_code ec;
  // Nothing was ever started here: no need to look for the server either.
  if (!std::filesystem::exists(folder, ec)) return;
  std::optional<std::filesystem::path> exe;
  // A server that cannot be found does not stop the sweep; it then runs with no executable path.
  if (auto found = find_local_server_runtime(resources)) exe = found->server_exe;
  const auto report = velto_core::llm::local_runtime::sweep_orphaned_sidecars(folder, exe, processes);
  if (report.killed == 0 && report.stale == 0) return;
  velto_base::logging::info("velto_app", "swept local-LLM sidecar orphans left behind by a previous session",
                            {{"killed", report.killed}, {"stale", report.stale}, {"examined", report.examined}});
}

}  // namespace velto_app_lib::settings
