#pragma once
// The one supervisor of the local model server per run: which server is in service, which
// start is in flight, which instances were retired and must still be stopped, the plan the
// server runs with, when it was last used, how often it failed lately, and whether local
// cleanup is off for the rest of the run. Decisions are made under the supervisor lock;
// processes are stopped and threads joined only outside it (the teardown lock first).
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "velto_base/async/runtime.hpp"
#include "velto_core/llm/local_runtime/launch_plan.hpp"
#include "velto_core/llm/local_runtime/spawn.hpp"
#include "velto_core/llm/local_runtime/start_cell.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {

enum class SupervisorPhase : std::uint8_t { Idle, Starting, Ready, Lost, Disabled };

struct RetiredEntry {
  std::unique_ptr<RunningSidecar> instance;
  std::shared_ptr<StartCell> start;
};

struct SupervisorState {
  std::unique_ptr<RunningSidecar> running;
  std::vector<RetiredEntry> retired;
  std::deque<velto_base::clock::MonoTime> restart_history;
  std::optional<std::string> disabled_reason;
  std::optional<LaunchPlan> plan;
  std::optional<std::chrono::nanoseconds> idle_period;
  std::optional<velto_base::clock::MonoTime> last_abnormal_end;
  std::optional<velto_base::clock::MonoTime> last_used;
  std::uint64_t generation = 0;
  std::shared_ptr<StartCell> pending_start;
  std::shared_ptr<const std::string> loopback_key;
  bool draining = false;
  SupervisorPhase phase = SupervisorPhase::Idle;
};

namespace ensure {
struct Ready {
  SidecarEndpoint endpoint;
};
struct Starting {
  std::shared_ptr<StartCell> cell;
};
struct Replacing {};
struct Failed {
  LocalRuntimeError error;
};
}  // namespace ensure
using EnsureOutcome = std::variant<ensure::Ready, ensure::Starting, ensure::Replacing, ensure::Failed>;

// What the runtime shares with its start threads.
struct RuntimeShared {
  std::filesystem::path folder;
  SharedCounter abandoned_starts;
  RuntimeServices services;
  velto_base::sync::Mutex teardown VELTO_ACQUIRED_BEFORE(mutex);  // serialises drains
  velto_base::sync::Mutex mutex;  // the supervisor lock
  SupervisorState state VELTO_GUARDED_BY(mutex);
};

// The operations the meeting-notes job may use.
class SidecarControl {
 public:
  virtual ~SidecarControl() = default;
  virtual void local_runtime_unload() = 0;
  virtual std::optional<std::uint32_t> local_runtime_sidecar_pid() = 0;
  virtual std::optional<ModelPlacement> local_runtime_take_placement() = 0;
};

class LocalRuntime final : public SidecarControl {
 public:
  LocalRuntime(std::filesystem::path folder, std::optional<std::chrono::nanoseconds> idle_period,
               RuntimeServices services, SharedCounter abandoned_starts);
  // Stops any server.
  ~LocalRuntime() override;
  LocalRuntime(const LocalRuntime&) = delete;
  LocalRuntime& operator=(const LocalRuntime&) = delete;

  // Never blocks on a process or a thread; may start the start thread.
  EnsureOutcome restart_sidecar_if_needed(const LaunchPlan& desired);
  void local_runtime_unload() override;
  bool local_runtime_stop_if_serving(const std::filesystem::path& model_file);
  bool idle_unload_sidecar(velto_base::clock::MonoTime now);
  // The idle period follows the setting while the program runs.
  void set_idle_period(std::optional<std::chrono::nanoseconds> period);
  void local_runtime_invalidate_plan();
  std::optional<ModelPlacement> local_runtime_take_placement() override;
  std::optional<std::uint32_t> local_runtime_sidecar_pid() override;
  // Stops every retired instance and joins their start threads; returns when none is left.
  void drain_retired_sidecars();

  const std::shared_ptr<RuntimeShared>& shared() const { return shared_; }
  const velto_base::clock::Clock& clock() const { return *shared_->services.clock; }
  std::uint64_t abandoned_starts() const { return shared_->abandoned_starts->load(); }

  // A small asynchronous runtime of this handle's own, made on first use, on which the
  // blocking forms of the waits run theirs; callers on an application runtime pass that one.
  velto_base::async::Runtime& own_async();

 private:
  std::shared_ptr<RuntimeShared> shared_;
  std::once_flag own_async_once_;
  std::unique_ptr<velto_base::async::Runtime> own_async_;  // set once under own_async_once_
};

// `idle_period` none: never unloaded for idleness. `abandoned_starts` may be a counter the
// caller already shares (the dictation side's count of work let go of); none makes a new one.
std::shared_ptr<LocalRuntime> local_runtime_new(std::filesystem::path folder,
                                                std::optional<std::chrono::nanoseconds> idle_period,
                                                RuntimeServices services, SharedCounter abandoned_starts = nullptr);

// Stops every retired instance and joins their start threads, the teardown lock held throughout.
void drain_retired(RuntimeShared& shared);

// Under the supervisor lock: the instance and any start in flight leave service.
void retire_sidecar(SupervisorState& state, const velto_base::clock::Clock& clock);

// The restart limit and the start thread.
[[nodiscard]] std::expected<std::shared_ptr<StartCell>, LocalRuntimeError> start_local_runtime_thread(
    const std::shared_ptr<RuntimeShared>& shared, const LaunchPlan& plan) VELTO_REQUIRES(shared->mutex);

template <class T>
using RuntimeTask = velto_base::async::Task<std::expected<T, LocalRuntimeError>>;

// Readiness: the running server's endpoint, starting or replacing it as needed, within `limit`.
// Runs on the asynchronous runtime's workers; the wait on a start and the drain of retired
// instances run on its blocking pool. `stop` lets the caller give up a drain early.
[[nodiscard]] RuntimeTask<SidecarEndpoint> local_runtime_wait_ready(velto_base::async::Runtime& async,
                                                                    std::shared_ptr<LocalRuntime> runtime,
                                                                    std::chrono::nanoseconds limit, LaunchPlan plan,
                                                                    ContextTier tier, std::stop_token stop = {});
// The same wait for a thread outside any asynchronous runtime: blocks it on the handle's own.
[[nodiscard]] std::expected<SidecarEndpoint, LocalRuntimeError> local_runtime_wait_ready(
    LocalRuntime& runtime, std::chrono::nanoseconds limit, const LaunchPlan& plan, ContextTier tier,
    std::stop_token stop = {});
// Drains the retired instances on the blocking pool; a failed blocking task is ignored.
velto_base::async::Task<void> await_retired_drain(velto_base::async::Runtime& async,
                                                  std::shared_ptr<RuntimeShared> shared);

std::string endpoint_base_url(std::uint16_t port);

}  // namespace velto_core::llm::local_runtime
