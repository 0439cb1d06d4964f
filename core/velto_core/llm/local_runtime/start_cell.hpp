#pragma once
// One start of the local model server: a one-shot result slot that any number of callers wait
// on, the start's retired flag, the start thread's handle, and its share in the count of starts
// a waiter gave up on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "velto_base/clock/clock.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {

// What the load of one server took.
struct ModelPlacement {
  std::string model;
  std::string backend;
  std::optional<std::string> device;
  std::optional<std::uint32_t> device_mib;
  std::optional<std::uint32_t> ram_mib;
  std::optional<std::uint32_t> free_mib;
  std::uint64_t load_ms = 0;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> layers;
  friend bool operator==(const ModelPlacement&, const ModelPlacement&) = default;
};

struct SidecarEndpoint {
  std::string base_url;  // "http://127.0.0.1:{port}/v1"
  std::string alias;
  ModelPlacement placement;
  std::shared_ptr<const std::string> key;
  std::uint32_t pid = 0;
  std::uint16_t port = 0;
};

using StartResult = std::variant<SidecarEndpoint, LocalRuntimeError>;

// A counter shared between the runtime and its cells.
using SharedCounter = std::shared_ptr<std::atomic<std::uint64_t>>;

class StartCell {
 public:
  explicit StartCell(SharedCounter counter) : counter_(std::move(counter)) {}

  // The first result stays; a later one is dropped.
  void publish(StartResult result);
  // A copy of the result, or the still-starting timeout after `wait` on `clock`.
  StartResult wait(std::chrono::nanoseconds wait, const velto_base::clock::Clock& clock);
  // Counts the start in the abandoned count when it has no result and is not counted yet.
  void mark_abandoned();
  bool has_result() const;

  std::atomic<bool>& retired() { return retired_; }

  void set_thread(velto_base::thread::Thread t);
  std::optional<velto_base::thread::Thread> take_thread();

 private:
  SharedCounter counter_;
  mutable velto_base::sync::Mutex token_mutex_ VELTO_ACQUIRED_BEFORE(result_mutex_);  // lock T
  bool counted_ VELTO_GUARDED_BY(token_mutex_) = false;
  mutable velto_base::sync::Mutex result_mutex_;  // lock R
  std::condition_variable woken_;
  std::optional<StartResult> result_ VELTO_GUARDED_BY(result_mutex_);
  velto_base::sync::Mutex join_mutex_;  // lock J, taken alone
  std::optional<velto_base::thread::Thread> thread_ VELTO_GUARDED_BY(join_mutex_);
  std::atomic<bool> retired_{false};
};

// A stop flag with a wake-up; the start thread parks on it while its server runs.
class StopSignal {
 public:
  void set();
  bool is_set() const;
  void wait() const;

 private:
  mutable velto_base::sync::Mutex mutex_;
  mutable std::condition_variable cv_;
  bool set_ VELTO_GUARDED_BY(mutex_) = false;
};

}  // namespace velto_core::llm::local_runtime
