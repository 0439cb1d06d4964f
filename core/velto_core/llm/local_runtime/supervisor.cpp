/*
 * Decides when a local model server is started, reused, replaced or stopped, and limits restarts
 * after failures. State changes happen under the shared mutex, while slow work such as starting,
 * killing and joining is done outside it. Retiring moves the server and any pending start onto a
 * list and raises the generation, and draining later stops and joins what is on that list. A start
 * thread compares generations when it finishes, to learn whether its server is still wanted.
 */
#include "velto_core/llm/local_runtime/supervisor.hpp"

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {
namespace {

constexpr std::string_view kTarget = "velto_core::llm::local_runtime::supervisor";
constexpr auto kRestartWindow = std::chrono::seconds(600);
constexpr std::size_t kRestartLimit = 3;

// An end stamped later than now counts as recent, and one exactly 600 seconds old no longer does.
bool younger_than_window(velto_base::clock::MonoTime instant, velto_base::clock::MonoTime now) {
  return instant > now || now - instant < kRestartWindow;
}

// A missing key becomes an empty string, so the endpoint's key pointer is never null.
SidecarEndpoint endpoint_of(RunningSidecar& instance, const std::string& alias,
                            const std::shared_ptr<const std::string>& key) {
  return SidecarEndpoint{endpoint_base_url(instance.port()), alias, instance.load(),
                         key ? key : std::make_shared<const std::string>(), instance.pid(), instance.port()};
}

// Runs on the thread "velto-local-llm-start".
void local_llm_start_thread(std::shared_ptr<RuntimeShared> shared, LaunchPlan plan,
                            std::shared_ptr<const std::string> key, std::uint64_t generation,
                            std::shared_ptr<StartCell> cell) {
  // Shared with the server object, whose destructor sets it and so lets this thread end.
  auto stop = std::make_shared<StopSignal>();
  // Runs without the shared mutex, as it may take up to the ready deadline and must leave others
  // free to retire it meanwhile.
  auto spawned = spawn_sidecar(shared->folder, plan, *key, *cell, stop, shared->services);
  StartResult result = LocalRuntimeError{};
  std::unique_ptr<RunningSidecar> to_drop;
  {
    velto_base::sync::LockGuard lock(shared->mutex);
    auto& s = shared->state;
    // Cleared only if it is still this start's cell; after a retirement the slot may be empty or
    // belong to a newer start.
    if (s.pending_start == cell) s.pending_start.reset();
    // Retiring and each new start raise the generation. A start begun as 5 that finds 6 here has
    // been retired, and its server must not be installed.
    if (s.generation == generation) {
      if (!spawned) {
        // Nobody retires a start that failed on its own, so nobody would join this thread.
        if (auto own = cell->take_thread()) own->detach();
        s.phase = SupervisorPhase::Idle;
        // An earlier end that has not been counted yet is kept.
        if (!s.last_abnormal_end) s.last_abnormal_end = shared->services.clock->monotonic();
        result = spawned.error();
      } else {
        // A thread that started a server is never joined: it parks until the server goes.
        if (auto own = cell->take_thread()) own->detach();
        auto& instance = **spawned;
        result = endpoint_of(instance, plan.alias, key);
        velto_base::logging::info(kTarget, "local-LLM sidecar ready",
                      {{"pid", instance.pid()},
                       {"port", instance.port()},
                       {"backend", backend_name(plan.backend)},
                       {"model", plan.alias}});
        // An older server is only moved out here and destroyed after the lock is released, since
        // stopping it can take seconds.
        to_drop = std::move(s.running);
        s.running = std::move(*spawned);
        s.phase = SupervisorPhase::Ready;
        s.last_used = shared->services.clock->monotonic();
        // Kept so that later callers who find the server ready are given the key it was started
        // with.
        s.loopback_key = key;
      }
    } else {
      if (spawned) to_drop = std::move(*spawned);
      result = LocalRuntimeError{"the local model server was retired before it finished starting", {},
                                 LocalFailureKind::SpawnFailed};
    }
  }
  // Done before publishing, so a waiter told of a retirement wakes after the unwanted server has
  // been stopped.
  to_drop.reset();
  // Read now because the publish below moves the result away.
  const bool started = std::holds_alternative<SidecarEndpoint>(result);
  cell->publish(std::move(result));
  if (started) stop->wait();
}

}  // namespace

std::string endpoint_base_url(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/v1", port); }

// The caller must hold the shared mutex and set the phase itself. Only bookkeeping happens here;
// stopping is left to the drain. A server found already dead is noted as an abnormal end, which
// the next start counts against the restart limit.
void retire_sidecar(SupervisorState& s, const velto_base::clock::Clock& clock) {
  if (s.running && !s.running->running() && !s.last_abnormal_end) s.last_abnormal_end = clock.monotonic();
  ++s.generation;
  auto cell = std::move(s.pending_start);
  s.pending_start.reset();
  // Seen by spawn_sidecar between its waiting steps, which makes it give up early.
  if (cell) cell->retired() = true;
  auto instance = std::move(s.running);
  // With nothing to stop no entry is added, though the generation has still gone up.
  if (!instance && !cell) return;
  s.retired.push_back({std::move(instance), std::move(cell)});
}

LocalRuntime::LocalRuntime(std::filesystem::path folder, std::optional<std::chrono::nanoseconds> idle_period,
                           RuntimeServices services, SharedCounter abandoned_starts)
    : shared_(std::make_shared<RuntimeShared>()) {
  shared_->folder = std::move(folder);
  shared_->abandoned_starts = abandoned_starts ? std::move(abandoned_starts)
                                               : std::make_shared<std::atomic<std::uint64_t>>(0);
  shared_->services = std::move(services);
  shared_->state.idle_period = idle_period;
}

// Stops the server and joins a pending start, so no start is left running for an owner that is
// gone.
LocalRuntime::~LocalRuntime() { local_runtime_unload(); }

std::shared_ptr<LocalRuntime> local_runtime_new(std::filesystem::path folder,
                                                std::optional<std::chrono::nanoseconds> idle_period,
                                                RuntimeServices services, SharedCounter abandoned_starts) {
  return std::make_shared<LocalRuntime>(std::move(folder), idle_period, std::move(services),
                                        std::move(abandoned_starts));
}

std::expected<std::shared_ptr<StartCell>, LocalRuntimeError> start_local_runtime_thread(
    const std::shared_ptr<RuntimeShared>& shared, const LaunchPlan& plan) {
  // The caller holds the shared mutex for the whole call.
  auto& s = shared->state;
  const auto now = shared->services.clock->monotonic();
  std::erase_if(s.restart_history, [&](velto_base::clock::MonoTime t) { return !younger_than_window(t, now); });
  bool appended = false;
  // The exchange consumes the noted end, so each failure is counted once. With failures at 0, 100
  // and 200 seconds, the start tried at 201 finds three and is refused. Were the third at 650, the
  // first would have aged out, leaving two, and the start would go ahead.
  if (auto end = std::exchange(s.last_abnormal_end, std::nullopt); end && younger_than_window(*end, now)) {
    s.restart_history.push_back(*end);
    appended = true;
  }
  if (appended && s.restart_history.size() >= kRestartLimit) {
    std::string message = fmt::format("the local model server failed {} times in {} minutes", s.restart_history.size(),
                                      std::chrono::duration_cast<std::chrono::minutes>(kRestartWindow).count());
    s.phase = SupervisorPhase::Disabled;
    s.disabled_reason = message;
    velto_base::logging::error(kTarget, "local cleanup disabled for this session; cleanup inputs will be preserved and failures counted",
                   {{"reason", message}});
    return std::unexpected(LocalRuntimeError{std::move(message), {}, LocalFailureKind::DisabledForSession});
  }
  s.phase = SupervisorPhase::Starting;
  // Raised again, so the thread's number belongs to this start alone.
  const std::uint64_t generation = ++s.generation;
  s.plan = plan;
  auto key = std::make_shared<const std::string>(new_loopback_key());
  auto cell = std::make_shared<StartCell>(shared->abandoned_starts);
  auto thread = velto_base::thread::spawn("velto-local-llm-start",
                              [shared, plan, key, generation, cell] { local_llm_start_thread(shared, plan, key, generation, cell); });
  if (!thread) {
    s.phase = SupervisorPhase::Idle;
    // A thread that could not be created counts as a failure too, so repeated attempts run into
    // the same limit.
    if (!s.last_abnormal_end) s.last_abnormal_end = now;
    return std::unexpected(LocalRuntimeError{
        fmt::format("could not start the local model server's startup thread: {}", thread.error()), {},
        LocalFailureKind::SpawnFailed});
  }
  // The new thread may already be running, but it needs the shared mutex to finish. The caller
  // still holds that, so the handle and the pending start are in place before the thread looks for
  // them.
  cell->set_thread(std::move(*thread));
  s.pending_start = cell;
  return cell;
}

// The order of the checks matters: a disabled session is refused first, then unfinished teardown,
// then a changed plan, and only after these is a server reused or started. Replacing means nothing
// was started and the caller has to ask again once the old server is drained.
EnsureOutcome LocalRuntime::restart_sidecar_if_needed(const LaunchPlan& desired) {
  velto_base::sync::LockGuard lock(shared_->mutex);
  auto& s = shared_->state;
  const auto& clock = *shared_->services.clock;
  if (s.phase == SupervisorPhase::Disabled) {
    return ensure::Failed{LocalRuntimeError{s.disabled_reason.value_or("local cleanup is disabled for this session"), {},
                                            LocalFailureKind::DisabledForSession}};
  }
  // Keeps a new server from starting while an old one may still be running.
  if (!s.retired.empty() || s.draining) return ensure::Replacing{};
  if (s.plan && !same_plan(*s.plan, desired)) {
    velto_base::logging::info(kTarget, "local-LLM launch plan changed; restarting the sidecar");
    retire_sidecar(s, clock);
    s.phase = SupervisorPhase::Idle;
    s.plan.reset();
    return ensure::Replacing{};
  }
  if (s.running) {
    if (s.running->running()) {
      s.last_used = clock.monotonic();
      s.phase = SupervisorPhase::Ready;
      return ensure::Ready{endpoint_of(*s.running, desired.alias, s.loopback_key)};
    }
    velto_base::logging::warn(kTarget, "local-LLM sidecar exited unexpectedly; restarting");
    // The process is dead here, so retiring notes the abnormal end. The plan stays, and the next
    // call with the same one can start afresh.
    retire_sidecar(s, clock);
    s.phase = SupervisorPhase::Lost;
    return ensure::Replacing{};
  }
  // Callers that arrive during a start share its cell instead of starting a second server.
  if (s.pending_start) return ensure::Starting{s.pending_start};
  auto cell = start_local_runtime_thread(shared_, desired);
  if (!cell) return ensure::Failed{std::move(cell.error())};
  return ensure::Starting{std::move(*cell)};
}

void drain_retired(RuntimeShared& shared) {
  // Lets one drain run at a time; a second caller returns only after the first has finished its
  // work.
  velto_base::sync::LockGuard teardown(shared.teardown);
  while (true) {
    std::vector<RetiredEntry> retired;
    {
      velto_base::sync::LockGuard lock(shared.mutex);
      retired = std::move(shared.state.retired);
      shared.state.retired.clear();
      if (retired.empty()) return;
      // Set under the same lock that empties the list, so restart_sidecar_if_needed sees either
      // waiting entries or the flag, with no moment between.
      shared.state.draining = true;
    }
    for (auto& entry : retired) {
      // Stopping and joining happen without the shared mutex. A retired start needs that mutex to
      // finish, so holding it across the join would deadlock.
      entry.instance.reset();
      if (entry.start) {
        // This join comes to an end because a retired start publishes an error and never parks on
        // its stop signal.
        if (auto t = entry.start->take_thread(); t && t->joinable()) (void)t->join();
      }
    }
    // The loop then looks again, as more may have been retired during the teardown.
    velto_base::sync::LockGuard lock(shared.mutex);
    shared.state.draining = false;
  }
}

void LocalRuntime::drain_retired_sidecars() { drain_retired(*shared_); }

void LocalRuntime::local_runtime_unload() {
  {
    velto_base::sync::LockGuard lock(shared_->mutex);
    auto& s = shared_->state;
    retire_sidecar(s, clock());
    // Unloading does not lift a disabled session; local_runtime_invalidate_plan does that.
    if (s.phase != SupervisorPhase::Disabled) s.phase = SupervisorPhase::Idle;
    s.loopback_key.reset();
  }
  drain_retired_sidecars();
}

bool LocalRuntime::local_runtime_stop_if_serving(const std::filesystem::path& model_file) {
  {
    velto_base::sync::LockGuard lock(shared_->mutex);
    auto& s = shared_->state;
    // A start still under way counts as serving its model, and it is retired just like a running
    // server.
    if (!(s.running || s.pending_start) || !s.plan || !same_path(s.plan->model_file, model_file)) return false;
    retire_sidecar(s, clock());
    if (s.phase != SupervisorPhase::Disabled) s.phase = SupervisorPhase::Idle;
    s.loopback_key.reset();
  }
  drain_retired_sidecars();
  return true;
}

bool LocalRuntime::idle_unload_sidecar(velto_base::clock::MonoTime now) {
  {
    velto_base::sync::LockGuard lock(shared_->mutex);
    auto& s = shared_->state;
    if (!s.idle_period || !s.running || !s.last_used) return false;
    // A time before the last use counts as no idle time. With a period of 300 seconds and a last
    // use at 1000, 1299 leaves the server alone and 1300 unloads it.
    const auto idle = now > *s.last_used ? now - *s.last_used : std::chrono::nanoseconds(0);
    if (idle < *s.idle_period) return false;
    velto_base::logging::info(kTarget, "idle-unloading the local-LLM sidecar",
                  {{"idle_s", std::chrono::duration_cast<std::chrono::seconds>(idle).count()}});
    retire_sidecar(s, clock());
    // No check for Disabled is needed: that phase is only entered when a start is refused, which
    // happens with no server running.
    s.phase = SupervisorPhase::Idle;
  }
  drain_retired_sidecars();
  return true;
}

// An empty period turns idle unloading off.
void LocalRuntime::set_idle_period(std::optional<std::chrono::nanoseconds> period) {
  velto_base::sync::LockGuard lock(shared_->mutex);
  shared_->state.idle_period = period;
}

// Forgets past failures and lifts a disabled session. The stored plan and a running server are
// left as they are.
void LocalRuntime::local_runtime_invalidate_plan() {
  velto_base::sync::LockGuard lock(shared_->mutex);
  auto& s = shared_->state;
  s.restart_history.clear();
  s.last_abnormal_end.reset();
  s.disabled_reason.reset();
  if (s.phase == SupervisorPhase::Disabled) s.phase = SupervisorPhase::Idle;
}

std::optional<ModelPlacement> LocalRuntime::local_runtime_take_placement() {
  velto_base::sync::LockGuard lock(shared_->mutex);
  auto& s = shared_->state;
  if (!s.running) return std::nullopt;
  ModelPlacement copy = s.running->load();
  // The load time is handed out once per server; later calls get 0 with the other figures
  // unchanged.
  if (s.running->placement_reported()) copy.load_ms = 0;
  s.running->set_placement_reported();
  return copy;
}

std::optional<std::uint32_t> LocalRuntime::local_runtime_sidecar_pid() {
  velto_base::sync::LockGuard lock(shared_->mutex);
  if (!shared_->state.running) return std::nullopt;
  return shared_->state.running->pid();
}

// Built on first use, and only once even if several threads ask together.
velto_base::async::Runtime& LocalRuntime::own_async() {
  // One worker for the waits' coroutines; the blocking pool holds waits on starts and drains.
  std::call_once(own_async_once_, [this] { own_async_ = std::make_unique<velto_base::async::Runtime>(1, 8); });
  return *own_async_;
}

}  // namespace velto_core::llm::local_runtime
