#pragma once
// The dictation side's shared services, one per process, built by start-up and shared by the
// driver, the capture finisher and every dictation run. Tests build one from fakes.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"
#include "velto_core/watchdog/watch_context.hpp"

namespace velto_core::asr {
class AsrLifecycle;
}
namespace velto_core::config {
enum class PasteCombo : std::uint8_t;
}
namespace velto_core::history {
class TraceStore;
}
namespace velto_core::dictation {
struct HoldShared;
struct TrackerRecord;
}
namespace velto_core::llm {
class LlmGateway;
}
namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::local_cleanup {
struct LocalCleanupService;
}

namespace velto_app_lib::machine {
struct Machine;
}

namespace velto_app_lib::dictation {

class DictationRunObserver;

// Cleanup cost in US dollars since launch ("sessionCostUsdSinceLaunch").
struct SessionCost {
  velto_base::sync::Mutex lock;
  double usd VELTO_GUARDED_BY(lock) = 0;
};

struct DictationServices {
  // The settings and notices of the driver and the capture finisher; a run never reads it.
  shell::App* app = nullptr;
  std::shared_ptr<machine::Machine> platform;
  // Owned by the dictation keys, which outlive every task it runs.
  velto_base::async::Runtime* runtime = nullptr;
  std::shared_ptr<velto_core::dictation::TrackerRecord> tracker;
  std::shared_ptr<velto_core::dictation::HoldShared> hold;
  std::shared_ptr<velto_core::asr::AsrLifecycle> lifecycle;
  velto_core::watchdog::OrphanCounter reap_count;
  std::shared_ptr<velto_core::history::TraceStore> trace_store;
  std::function<velto_core::telemetry::SharedTraceSink()> sink;
  std::shared_ptr<std::atomic<bool>> wipe_in_progress;
  // Runs past their delivery that still keep their trace and history row; absent in tests
  // that do not watch it.
  std::shared_ptr<std::atomic<std::uint32_t>> keeping;
  std::shared_ptr<local_cleanup::LocalCleanupService> local_cleanup;
  std::shared_ptr<velto_core::llm::LlmGateway> llm_gateway;
  std::shared_ptr<SessionCost> session_cost = std::make_shared<SessionCost>();
  std::string build;
  // Where every run's overlay stages and notices go.
  std::shared_ptr<DictationRunObserver> observer;
  // The paste keys of the current settings, read at each delivery; the standard keys without it.
  std::function<velto_core::config::PasteCombo()> paste_combo;

  velto_core::watchdog::WatchContext watch() const;
  const velto_base::clock::Clock& clock() const;
};

// The paste keys of `app`'s current settings.
velto_core::config::PasteCombo current_paste_combo(shell::App& app);

}  // namespace velto_app_lib::dictation
