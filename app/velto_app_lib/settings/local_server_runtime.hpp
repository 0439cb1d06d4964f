#pragma once
// Where the local model server executable is on this machine, with the pin it must match, and
// which compute backend it can use here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_platform/child_process/child_process.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"

namespace velto_app_lib::settings {

struct LocalServerRuntime {
  std::filesystem::path server_exe;
  velto_runtime_asset::RuntimePin pin;
  // A server of the user's own (named by the environment), not the bundled, pinned one.
  bool own = false;
};

// The user's own runtime (VELTO_LLAMA_RUNTIME_DIR with its manifest) first, then the bundled one
// under `resources` with the built-in pin. When neither is there, the sentence that says why;
// the caller decides whether and how often to tell it.
[[nodiscard]] std::expected<LocalServerRuntime, std::string> find_local_server_runtime(
    const std::filesystem::path& resources);

// The first probe's answers, kept for the run.
struct BackendProbeCache {
  velto_base::sync::Mutex mutex;
  std::optional<velto_core::llm::local_runtime::BackendProbe> probed VELTO_GUARDED_BY(mutex);
  std::optional<std::string> build VELTO_GUARDED_BY(mutex);
};

// Probed once per run (the executable is verified against its pin before it runs); the CPU
// whenever the probe goes wrong.
velto_core::llm::local_runtime::BackendProbe local_backend_probe(BackendProbeCache& cache, const LocalServerRuntime& runtime,
                                                                 velto_platform::child_process::ProcessSpawner& processes);

// The build tag of the server in force, as the machine record and the speed verdicts name it:
// the pin's for the bundled server; for a server of the user's own, the build its own version
// answer names (read once per run), else "local-" and the start of its digest, so that a
// replaced server never passes for the one before it.
std::string local_runtime_build(BackendProbeCache& cache, const LocalServerRuntime& runtime,
                                velto_platform::child_process::ProcessSpawner& processes);

// Kills what a crash of an earlier run left of the local model server (only a process that
// still runs the located server executable) and clears its records under `data_dir`/local-llm;
// logs when it found anything.
void sweep_local_server_orphans(const std::filesystem::path& data_dir, const std::filesystem::path& resources,
                                velto_platform::child_process::ProcessSpawner& processes);

}  // namespace velto_app_lib::settings
