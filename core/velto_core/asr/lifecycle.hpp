#pragma once
// The engine lifecycle: at most one recogniser resident for the whole run, loaded on demand by
// model id, checked against what was asked for, unloaded when idle or when a standalone
// streaming engine needs the memory, and discarded when a holder failed while holding it.
//
// It lives with the speech library because it holds `AsrEngine`s, which the core cannot see.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velto_asr/engine.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::asr {

using velto_asr::AsrEngine;
using velto_asr::AsrError;
using velto_asr::AsrTranscript;
using velto_asr::EngineLoader;
using velto_asr::EnginePlacement;
using MonoTime = velto_base::clock::MonoTime;

struct EngineDescriptor {
  std::string model_id;
  EnginePlacement placement;
  std::optional<std::uint32_t> model_size_mib;
  std::string_view name;  // static: "nemotron-streaming", "parakeet-onnx", "murrow-tdt"
  bool is_batch = false;
  // The time the engine took to load, when this description is the first to report that load;
  // 0 otherwise.
  std::uint64_t load_ms = 0;
};

inline constexpr std::uint8_t kEvictRequested = 2;
inline constexpr std::uint8_t kEvictIdle = 3;

struct EvictReport {
  std::string model_id;
  std::uint64_t drop_ms = 0;
  std::uint8_t reason = kEvictRequested;
};

struct StandaloneTranscription {
  AsrTranscript transcript;
  std::uint64_t transcribe_ms = 0;
  std::string model_id;
  std::uint64_t load_ms = 0;
  bool prewarm = false;
};

struct PrewarmResult {
  EngineDescriptor descriptor;
  std::string model_id;
  std::uint64_t load_ms = 0;
  bool prewarm = true;
};

// The residency slot: the engine is present exactly when model_id and last_used are.
struct AsrSlot {
  std::optional<std::string> model_id;
  std::optional<MonoTime> last_used;
  std::unique_ptr<AsrEngine> engine;
  // The resident engine's load time until a trace has reported it.
  std::optional<std::uint64_t> unreported_load_ms;

  void clear() {
    engine.reset();
    model_id.reset();
    last_used.reset();
    unreported_load_ms.reset();
  }
};

// Receives the display text of an identity error before it is returned.
using OnFailure = std::function<void(const std::string&)>;

class AsrLifecycle;

// Holds the slot's mutex. A holder that leaves by an exception marks the slot poisoned, and
// the next asr_lock_recovering discards whatever it held.
class SlotGuard {
 public:
  SlotGuard(SlotGuard&& other) noexcept;
  SlotGuard& operator=(SlotGuard&&) = delete;
  ~SlotGuard() VELTO_NO_THREAD_SAFETY_ANALYSIS;

  AsrSlot& slot() const { return *slot_; }
  AsrSlot* operator->() const { return slot_; }
  // Whether the thread was already unwinding an exception when it took the lock.
  bool was_panicking() const { return was_panicking_; }

 private:
  friend SlotGuard asr_lock_recovering(AsrLifecycle& lifecycle);
  // The lock lives on in the guard, where the analysis cannot follow it.
  SlotGuard(AsrLifecycle& lifecycle, std::unique_lock<std::mutex> lock) VELTO_NO_THREAD_SAFETY_ANALYSIS;

  AsrLifecycle* lifecycle_;
  std::unique_lock<std::mutex> lock_;
  AsrSlot* slot_;
  int exceptions_at_entry_;
  bool was_panicking_;
};

class AsrLifecycle {
 public:
  AsrLifecycle(EngineLoader loader, std::optional<std::chrono::nanoseconds> idle_unload, const velto_base::clock::Clock& clock);

  const EngineLoader& loader() const { return loader_; }
  const velto_base::clock::Clock& clock() const { return *clock_; }
  std::optional<std::chrono::nanoseconds> idle_unload() const { return idle_unload_; }

  std::atomic<std::uint64_t> generation{0};
  // Shared with every ResidencyClaim: true while a standalone streaming engine holds residency.
  const std::shared_ptr<std::atomic<bool>> standalone = std::make_shared<std::atomic<bool>>(false);
  // ASR jobs in flight on the resident engine; raised and lowered by those jobs, never here.
  const std::shared_ptr<std::atomic<std::uint64_t>> shared = std::make_shared<std::atomic<std::uint64_t>>(0);

 private:
  friend class SlotGuard;
  friend SlotGuard asr_lock_recovering(AsrLifecycle& lifecycle);
  friend std::optional<EngineDescriptor> try_resident_descriptor(AsrLifecycle& lifecycle);

  velto_base::sync::Mutex mutex_;
  bool poisoned_ VELTO_GUARDED_BY(mutex_) = false;
  AsrSlot slot_ VELTO_GUARDED_BY(mutex_);
  EngineLoader loader_;
  std::optional<std::chrono::nanoseconds> idle_unload_;
  const velto_base::clock::Clock* clock_;
};

// Holds the standalone flag while a streaming engine lives outside the slot; releasing it
// (destroying it) clears the flag.
class ResidencyClaim {
 public:
  explicit ResidencyClaim(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ResidencyClaim(ResidencyClaim&& other) noexcept : flag_(std::move(other.flag_)) {}
  ResidencyClaim& operator=(ResidencyClaim&& other) noexcept;
  ResidencyClaim(const ResidencyClaim&) = delete;
  ResidencyClaim& operator=(const ResidencyClaim&) = delete;
  ~ResidencyClaim() { release(); }

  void release();
  bool held() const { return flag_ != nullptr; }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

std::shared_ptr<AsrLifecycle> asr_lifecycle_new(EngineLoader loader, std::optional<std::chrono::nanoseconds> idle_unload,
                                                const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

// Takes the standalone flag from false to true (raising the generation); absent when another
// standalone engine already holds it.
std::optional<ResidencyClaim> try_claim_residency(AsrLifecycle& lifecycle);

SlotGuard asr_lock_recovering(AsrLifecycle& lifecycle);

[[nodiscard]] std::expected<std::uint64_t, AsrError> ensure_loaded_locked(AsrSlot& slot, const EngineLoader& loader,
                                                            std::string_view model_id, const OnFailure& on_failure,
                                                            const velto_base::clock::Clock& clock = velto_base::clock::real_clock());
// The engine's operations, in order: name, model_id, placement, is_batch, model_size_mib.
EngineDescriptor describe_engine(const AsrEngine& engine);
// Precondition: an engine is resident.
EngineDescriptor descriptor_locked(const AsrSlot& slot);
std::optional<EvictReport> asr_evict_locked(AsrSlot& slot, std::uint8_t reason,
                                            const velto_base::clock::Clock& clock = velto_base::clock::real_clock());

// Absent when superseded by a later prewarm request or claim.
[[nodiscard]] std::expected<std::optional<PrewarmResult>, AsrError> ensure_loaded(AsrLifecycle& lifecycle, std::string_view model_id,
                                                                    std::uint64_t generation);
[[nodiscard]] std::expected<StandaloneTranscription, AsrError> transcribe_standalone(AsrLifecycle& lifecycle,
                                                                       std::string_view model_id,
                                                                       std::span<const float> samples,
                                                                       const OnFailure& on_failure);
std::optional<EngineDescriptor> resident_descriptor(AsrLifecycle& lifecycle);
// The resident engine's description, carrying its load time the first time after the load.
std::optional<EngineDescriptor> take_resident_descriptor(AsrLifecycle& lifecycle);
// Never waits: absent while another holds the slot, while it is poisoned or when it is empty.
std::optional<EngineDescriptor> try_resident_descriptor(AsrLifecycle& lifecycle);
std::optional<EvictReport> unload_if_idle(AsrLifecycle& lifecycle, MonoTime now,
                                          std::optional<std::chrono::nanoseconds> idle);

inline constexpr std::string_view kBusyText = "a standalone streaming engine still owns residency";

}  // namespace velto_core::asr
