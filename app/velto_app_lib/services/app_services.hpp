#pragma once
// The program's services: the speech engine lifecycle, the dictation history, the trace sink,
// the language-model gateway, the local model server and its cleanup service, and the wipe
// flag. Start-up builds them once, before any part of the program starts and whether or not the
// dictation keys can be had, and they stay as they are for the whole run: every part finds
// them in the application's states, with no fallback of its own.
#include <atomic>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_app_lib::shell {
class App;
}
namespace velto_app_lib::machine {
struct Machine;
}
namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}
namespace velto_core::asr {
class AsrLifecycle;
}
namespace velto_core::history {
class TraceStore;
}
namespace velto_core::dictation {
struct TrackerRecord;
}
namespace velto_core::llm {
class LlmGateway;
}
namespace velto_core::llm::local_runtime {
class LocalRuntime;
}

namespace velto_app_lib::services {

// Why the dictation history is not saved this session, in the settings' words; none while it is.
class HistoryWarning {
 public:
  void set(std::string_view reason);
  std::optional<std::string> text() const;
  // A dictation that could not be saved: the warning says why; true only for the run's first.
  bool note_write_failure(std::string_view in_words);

 private:
  mutable velto_base::sync::Mutex lock_;
  std::optional<std::string> text_ VELTO_GUARDED_BY(lock_);
  bool write_failure_told_ VELTO_GUARDED_BY(lock_) = false;
};

struct AppServiceParts {
  std::shared_ptr<velto_core::asr::AsrLifecycle> asr_lifecycle;
  std::shared_ptr<velto_core::history::TraceStore> trace_store;
  std::shared_ptr<velto_core::llm::LlmGateway> llm_gateway;
  std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> local_runtime;
  std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup;
  velto_core::watchdog::OrphanCounter reap_count;
  velto_core::telemetry::SharedTraceSink trace_sink;
};

class AppServices {
 public:
  explicit AppServices(AppServiceParts parts);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  const std::shared_ptr<velto_core::asr::AsrLifecycle> asr_lifecycle;
  // "history.redb", or this session's history in memory when the file cannot be had.
  const std::shared_ptr<velto_core::history::TraceStore> trace_store;
  const std::shared_ptr<velto_core::llm::LlmGateway> llm_gateway;
  // The local model server's holder, for the folder "local-llm"; shared with the service below.
  const std::shared_ptr<velto_core::llm::local_runtime::LocalRuntime> local_runtime;
  const std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup;
  // The blocking steps a watchdog let go of, which may never end.
  const velto_core::watchdog::OrphanCounter reap_count;
  // Set while "Remove all data" runs: no dictation or meeting starts, re-paste and the jobs skip.
  const std::shared_ptr<std::atomic<bool>> wipe_in_progress;
  // The dictation in flight, which the dictation keys drive; it stays idle without them.
  const std::shared_ptr<velto_core::dictation::TrackerRecord> dictation_tracker;
  // Dictations that let the key go but are still keeping their trace and history row.
  const std::shared_ptr<std::atomic<std::uint32_t>> dictations_keeping;
  HistoryWarning history_warning;

  // The sink in force; a change of the telemetry setting replaces it.
  velto_core::telemetry::SharedTraceSink sink() const;
  // Puts `fresh` in force and hands back the one it replaced.
  velto_core::telemetry::SharedTraceSink replace_sink(velto_core::telemetry::SharedTraceSink fresh);
  // A dictation is tracked (recording or delivering) or still keeping its history row.
  bool dictation_active() const;
  bool wiping() const;

 private:
  mutable velto_base::sync::Mutex sink_lock_;
  velto_core::telemetry::SharedTraceSink sink_ VELTO_GUARDED_BY(sink_lock_);
};

// Builds the program's services over `machine` and the settings of `app` (read once, here):
// the engine lifecycle with its idle unload, the gateway over the credential store, the local
// model server under the data folder with its cleanup service, the trace sink the telemetry
// setting asks for, and the history, kept in memory with a warning when its file cannot be had.
// Fails only without the settings or the data folder, which start-up has made before.
[[nodiscard]] std::expected<std::shared_ptr<AppServices>, std::string> start_app_services(shell::App& app,
                                                                                       const machine::Machine& machine);

// True while a dictation is tracked, a meeting session runs or a capture is in flight.
bool is_recording_active(shell::App& app);

}  // namespace velto_app_lib::services
