/*
 * Wires a local cleanup service to callbacks that read the fixture's flags at each call, so a test
 * flips `installed`, `server` or `probed` and the next resolution sees the change. The callbacks
 * hold `this`, so they must not be called once the fixture is gone.
 */
#include "velto_app_lib/local_cleanup/local_resolution_test_support.hpp"

#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_core/llm/local_runtime/supervisor.hpp"

namespace velto_app_lib::local_cleanup::testing {

namespace local_rt = velto_core::llm::local_runtime;
using velto_core::llm::LocalModelEntry;
using local_rt::LocalFailureKind;

LocalResolution::LocalResolution() {
  local_rt::RuntimeServices rs;
  // The services keep the address of the fixture's clock, which is declared before `service` and
  // therefore destroyed after it.
  rs.clock = &clock;
  // Refuses every file, so no server executable passes verification, whatever a test writes to its
  // path.
  rs.verify = [](const std::filesystem::path&) -> std::expected<void, local_rt::LocalRuntimeError> {
    return std::unexpected(local_rt::LocalRuntimeError{"not the pinned build", {}, LocalFailureKind::ArtifactCorrupt});
  };
  service->runtime = local_rt::local_runtime_new(dir.path() / "local-llm", std::nullopt, rs);
  service->launch.model_file = [this](const LocalModelEntry& e) -> std::optional<std::filesystem::path> {
    if (!installed) return std::nullopt;
    return dir.path() / (e.model_id + ".gguf");
  };
  service->launch.server_runtime = [this]() -> std::expected<std::filesystem::path, std::string> {
    if (!server) return std::unexpected(std::string("no server here"));
    return dir.path() / "llama-runtime" / "llama-server";
  };
  service->launch.backend_probe = [this]() -> std::optional<local_rt::BackendProbe> {
    // Counted before the flag is looked at, so probes without a result count too.
    ++probes;
    if (!probed) return std::nullopt;
    return local_rt::BackendProbe{"Vulkan0", local_rt::LocalBackend::Vulkan, 8192};
  };
  service->launch.logical_processors = 16;
}

LocalModelEntry LocalResolution::entry(std::string id) {
  LocalModelEntry e;
  e.model_id = std::move(id);
  return e;
}

}  // namespace velto_app_lib::local_cleanup::testing
