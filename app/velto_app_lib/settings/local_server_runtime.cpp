#include "velto_app_lib/settings/local_server_runtime.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_runtime/backend_probe.hpp"
#include "velto_core/llm/local_runtime/runtime_check.hpp"

namespace velto_app_lib::settings {

namespace {
constexpr std::string_view kTarget = "velto_app::settings";
constexpr std::string_view kNotFound = "local model server runtime not found; local cleanup is unavailable";
}  // namespace

std::optional<LocalServerRuntime> find_local_server_runtime(const std::filesystem::path& resources) {
  auto own = velto_runtime_asset::runtime_pin_from_env();
  if (!own) {
    velto_base::logging::warn(kTarget, kNotFound, {{"detail", own.error()}});
    return std::nullopt;
  }
  if (*own) {
    return LocalServerRuntime{(*own)->folder / velto_runtime_asset::SERVER_FILE_NAME, std::move((*own)->pin)};
  }
  auto pin = velto_runtime_asset::pinned_runtime();
  auto lookup = velto_runtime_asset::locate_bundled_runtime(resources, pin.has_value());
  if (!pin || !lookup.found) {
    velto_base::logging::warn(kTarget, kNotFound, {{"detail", velto_runtime_asset::runtime_lookup_error_fmt(lookup)}});
    return std::nullopt;
  }
  return LocalServerRuntime{std::move(*lookup.found), std::move(*pin)};
}

velto_core::llm::local_runtime::BackendProbe local_backend_probe(BackendProbeCache& cache, const LocalServerRuntime& runtime,
                                                                 velto_platform::child_process::ProcessSpawner& processes) {
  std::lock_guard lock(cache.mutex);
  if (!cache.probed) {
    cache.probed = velto_core::llm::local_runtime::probe_local_backend(
        runtime.server_exe, processes, velto_core::llm::local_runtime::runtime_verifier(runtime.pin));
  }
  return *cache.probed;
}

}  // namespace velto_app_lib::settings
