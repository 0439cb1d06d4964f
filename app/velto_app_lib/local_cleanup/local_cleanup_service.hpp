#pragma once
// The program's local cleanup service and where its launch plans come from, for the files that
// build or hold it without running the model.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_model_files.hpp"
#include "velto_core/llm/local_runtime/load_figures.hpp"

namespace velto_core::llm {
class LlmGateway;
}
namespace velto_core::llm::local_runtime {
class LocalCleanupRuntime;
class LocalRuntime;
}  // namespace velto_core::llm::local_runtime

namespace velto_app_lib::local_cleanup {

namespace local_rt = velto_core::llm::local_runtime;

// Where a launch plan's parts come from on this machine.
struct LaunchConfigServices {
  // The installed model file, none when the model is not installed.
  std::function<std::optional<std::filesystem::path>(const velto_core::llm::LocalModelEntry&)> model_file =
      velto_core::llm::local_model_file;
  // The local model server executable among the resources, or the sentence that says why there
  // is none.
  std::function<std::expected<std::filesystem::path, std::string>()> server_runtime;
  // The process-wide probe of the server's compute backend, none when it has no result.
  std::function<std::optional<local_rt::BackendProbe>()> backend_probe;
  // The build tag of the server in force (settings::local_runtime_build); none when no server
  // is found.
  std::function<std::optional<std::string>()> runtime_build;
  // What the system reports; 0 when it cannot say.
  unsigned logical_processors = 0;
};

// The local cleanup service, one per process: the gateway, the local runtime holder, and the slot
// with the runtime of the chosen model, built on first need. Prewarm, the dictation run, the
// speed check and the maintenance ticks share it.
struct LocalCleanupService {
  std::shared_ptr<velto_core::llm::LlmGateway> gateway;
  std::shared_ptr<local_rt::LocalRuntime> runtime;
  LaunchConfigServices launch;
  // The local cleanup model of the current settings; none when none can be chosen.
  std::function<std::optional<velto_core::llm::LocalModelEntry>()> chosen_model;
  // The vocabulary terms of the current settings, for the cleanup prompt.
  std::function<std::vector<std::string>()> terms;

  // Held for a whole resolution, so concurrent callers are served one after the other.
  velto_base::sync::Mutex slot_lock;
  std::shared_ptr<local_rt::LocalCleanupRuntime> running VELTO_GUARDED_BY(slot_lock);
  // Why local cleanup cannot run on this machine (no server runtime, no model file), as the
  // user was told; none while it can.
  velto_base::sync::Mutex absence_lock;
  std::optional<std::string> absence VELTO_GUARDED_BY(absence_lock);
};

// Records why local cleanup cannot run, telling the log once for each new reason rather than at
// every dictation; none clears it, so a later absence is told again.
void note_local_cleanup_absence(LocalCleanupService& service, std::optional<std::string> why);
// The reason last noted, for the settings to show.
std::optional<std::string> local_cleanup_absence(LocalCleanupService& service);

}  // namespace velto_app_lib::local_cleanup
