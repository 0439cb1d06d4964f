/*
 * Keeps at most one speech engine resident in a slot behind a mutex. Blocking callers lock through
 * asr_lock_recovering and hold the returned guard while they load, use, describe or evict the
 * engine; the functions ending in _locked rely on that lock being held. An exception that unwinds
 * through a guard marks the state poisoned, and the next blocking caller discards the resident
 * engine. Apart from the mutex, an atomic flag says that residency is claimed, and a generation
 * counter makes earlier prewarm requests stale.
 */
#include "velto_core/asr/lifecycle.hpp"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/asr/log_target.hpp"

namespace velto_core::asr {
namespace {

std::uint64_t ms_since(const velto_base::clock::Clock& clock, MonoTime start) { return velto_base::clock::elapsed_ms(start, clock.monotonic()); }

}  // namespace

// Remembers how many exceptions were in flight at the start. A guard made during unwinding, at a
// count of 1, therefore poisons the state only if the count has risen to 2 by its end.
SlotGuard::SlotGuard(AsrLifecycle& lifecycle, std::unique_lock<std::mutex> lock)
    : lifecycle_(&lifecycle),
      lock_(std::move(lock)),
      slot_(&lifecycle.slot_),
      exceptions_at_entry_(std::uncaught_exceptions()),
      was_panicking_(exceptions_at_entry_ > 0) {}

SlotGuard::SlotGuard(SlotGuard&& other) noexcept
    : lifecycle_(other.lifecycle_),
      lock_(std::move(other.lock_)),
      slot_(other.slot_),
      exceptions_at_entry_(other.exceptions_at_entry_),
      was_panicking_(other.was_panicking_) {
  // Leaves the moved-from guard's destructor with nothing to do; the new guard alone decides about
  // poisoning.
  other.lifecycle_ = nullptr;
}

// The body runs before the lock_ member is released, so poisoned_ is written under the mutex.
// Errors returned as std::unexpected do not raise the exception count and so do not poison.
SlotGuard::~SlotGuard() {
  if (lifecycle_ && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
    lifecycle_->poisoned_ = true;
  }
}

AsrLifecycle::AsrLifecycle(EngineLoader loader, std::optional<std::chrono::nanoseconds> idle_unload,
                           const velto_base::clock::Clock& clock)
    : loader_(std::move(loader)), idle_unload_(idle_unload), clock_(&clock) {}

ResidencyClaim& ResidencyClaim::operator=(ResidencyClaim&& other) noexcept {
  if (this != &other) {
    // Gives up the claim held so far before taking over the other; without this its flag would
    // stay set and later callers would keep getting busy.
    release();
    flag_ = std::move(other.flag_);
  }
  return *this;
}

// Forgetting the flag makes a second release do nothing, so it cannot clear a claim that someone
// else has taken since.
void ResidencyClaim::release() {
  if (flag_) {
    flag_->store(false);
    flag_.reset();
  }
}

std::shared_ptr<AsrLifecycle> asr_lifecycle_new(EngineLoader loader, std::optional<std::chrono::nanoseconds> idle_unload,
                                                const velto_base::clock::Clock& clock) {
  return std::make_shared<AsrLifecycle>(std::move(loader), idle_unload, clock);
}

// Of several callers that find the flag false, the exchange lets one win and the rest get nullopt.
// The new generation outlasts the claim: a prewarm asked for at generation 4 is dropped once this
// has made it 5, even after the release. The slot mutex is not taken, so this does not wait for an
// engine call in progress.
std::optional<ResidencyClaim> try_claim_residency(AsrLifecycle& lifecycle) {
  bool expected = false;
  if (!lifecycle.standalone->compare_exchange_strong(expected, true)) return std::nullopt;
  lifecycle.generation.fetch_add(1);
  return ResidencyClaim(lifecycle.standalone);
}

// The lock it takes is handed to the guard it returns.
SlotGuard asr_lock_recovering(AsrLifecycle& lifecycle) VELTO_NO_THREAD_SAFETY_ANALYSIS {
  std::unique_lock lock(lifecycle.mutex_.native());
  // After an exception the engine may have stopped halfway through a call, so the whole slot is
  // discarded and the next use loads afresh.
  if (lifecycle.poisoned_) {
    lifecycle.slot_.clear();
    lifecycle.poisoned_ = false;
    velto_base::logging::error(kTarget, "ASR lifecycle recovered from an engine panic; discarded resident state");
  }
  return SlotGuard(lifecycle, std::move(lock));
}

EngineDescriptor describe_engine(const AsrEngine& engine) {
  EngineDescriptor d;
  d.name = engine.name();
  d.model_id = std::string(engine.model_id());
  d.placement = engine.placement();
  d.is_batch = engine.is_batch();
  d.model_size_mib = engine.model_size_mib();
  return d;
}

EngineDescriptor descriptor_locked(const AsrSlot& slot) {
  if (!slot.engine) throw std::logic_error("descriptor_locked requires an already-loaded engine");
  return describe_engine(*slot.engine);
}

// Returns the milliseconds spent loading, or 0 when the wanted model is already resident. The
// caller must hold the slot's lock.
std::expected<std::uint64_t, AsrError> ensure_loaded_locked(AsrSlot& slot, const EngineLoader& loader,
                                                            std::string_view model_id, const OnFailure& on_failure,
                                                            const velto_base::clock::Clock& clock) {
  auto report = [&](const AsrError& error) {
    if (on_failure) on_failure(velto_asr::asr_engine_error_fmt(error));
  };
  if (slot.engine && slot.model_id == model_id) {
    if (slot.engine->model_id() != model_id) {
      // Built before the slot is cleared, because the message reads the id from the engine.
      AsrError error = AsrError::identity_mismatch(
          fmt::format("requested model {}, resident engine reported {}", model_id, slot.engine->model_id()));
      report(error);
      slot.clear();
      return std::unexpected(error);
    }
    slot.last_used = clock.monotonic();
    return 0;
  }
  // The old model is gone before the new one loads.
  slot.clear();
  // Taken after the old engine is gone, so the figure leaves out its destruction. If the load
  // fails from here on, the slot stays empty.
  const MonoTime start = clock.monotonic();
  auto engine = (*loader)(model_id);
  if (!engine) return std::unexpected(engine.error());
  if ((*engine)->model_id() != model_id) {
    AsrError error = AsrError::identity_mismatch(
        fmt::format("requested model {}, loader returned {}", model_id, (*engine)->model_id()));
    report(error);
    return std::unexpected(error);
  }
  slot.engine = std::move(*engine);
  slot.model_id = std::string(model_id);
  slot.last_used = clock.monotonic();
  // Kept in the slot until take_resident_descriptor collects it.
  slot.unreported_load_ms = ms_since(clock, start);
  return *slot.unreported_load_ms;
}

std::optional<EvictReport> asr_evict_locked(AsrSlot& slot, std::uint8_t reason, const velto_base::clock::Clock& clock) {
  if (!slot.model_id) return std::nullopt;
  EvictReport report{std::move(*slot.model_id), 0, reason};
  slot.model_id.reset();
  // Only the engine's destruction is timed. The id has already moved into the report, so the slot
  // no longer names a model.
  const MonoTime start = clock.monotonic();
  slot.engine.reset();
  slot.last_used.reset();
  report.drop_ms = ms_since(clock, start);
  return report;
}

std::expected<std::optional<PrewarmResult>, AsrError> ensure_loaded(AsrLifecycle& lifecycle, std::string_view model_id,
                                                                    std::uint64_t generation) {
  SlotGuard guard = asr_lock_recovering(lifecycle);
  // Checked under the lock, since the generation may have moved on during the wait for it. A stale
  // request gets an empty result, not an error, and this comes before the busy check, so it does
  // not see busy either.
  if (lifecycle.generation.load() != generation) return std::optional<PrewarmResult>();
  if (lifecycle.standalone->load()) return std::unexpected(AsrError::busy(std::string(kBusyText)));
  auto load_ms = ensure_loaded_locked(guard.slot(), lifecycle.loader(), model_id, {}, lifecycle.clock());
  if (!load_ms) return std::unexpected(load_ms.error());
  return std::optional<PrewarmResult>(PrewarmResult{descriptor_locked(guard.slot()), std::string(model_id), *load_ms, true});
}

std::expected<StandaloneTranscription, AsrError> transcribe_standalone(AsrLifecycle& lifecycle,
                                                                       std::string_view model_id,
                                                                       std::span<const float> samples,
                                                                       const OnFailure& on_failure) {
  SlotGuard guard = asr_lock_recovering(lifecycle);
  if (lifecycle.standalone->load()) return std::unexpected(AsrError::busy(std::string(kBusyText)));
  AsrSlot& slot = guard.slot();
  auto load_ms = ensure_loaded_locked(slot, lifecycle.loader(), model_id, on_failure, lifecycle.clock());
  if (!load_ms) return std::unexpected(load_ms.error());

  // A copy of what the engine claimed before the run, to hold the result against afterwards.
  const std::string engine_id(slot.engine->model_id());
  const EnginePlacement placement = slot.engine->placement();
  const MonoTime start = lifecycle.clock().monotonic();
  auto transcript = slot.engine->transcribe(samples);
  // An inference error leaves the engine resident, so the next call need not load it again.
  if (!transcript) return std::unexpected(transcript.error());
  const std::uint64_t transcribe_ms = ms_since(lifecycle.clock(), start);

  // Model and provider must both match. A result that names the right model but another provider
  // than the placement is discarded together with the engine.
  if (transcript->model_id == engine_id && transcript->execution_provider == placement.execution_provider) {
    slot.last_used = lifecycle.clock().monotonic();
    return StandaloneTranscription{std::move(*transcript), transcribe_ms, std::string(model_id), *load_ms, false};
  }
  AsrError error = AsrError::identity_mismatch(fmt::format(
      "requested model {}; loaded model {} on {}; result reported model {} on {}", model_id, engine_id,
      velto_asr::execution_provider_name(placement.execution_provider), transcript->model_id,
      velto_asr::execution_provider_name(transcript->execution_provider)));
  if (on_failure) on_failure(velto_asr::asr_engine_error_fmt(error));
  slot.clear();
  return std::unexpected(error);
}

std::optional<EngineDescriptor> resident_descriptor(AsrLifecycle& lifecycle) {
  SlotGuard guard = asr_lock_recovering(lifecycle);
  if (!guard->engine) return std::nullopt;
  return describe_engine(*guard->engine);
}

std::optional<EngineDescriptor> take_resident_descriptor(AsrLifecycle& lifecycle) {
  SlotGuard guard = asr_lock_recovering(lifecycle);
  if (!guard->engine) return std::nullopt;
  auto d = describe_engine(*guard->engine);
  // The exchange reports a load once: after a load of 850 ms the first call gives 850 and the next
  // gives 0.
  d.load_ms = std::exchange(guard->unreported_load_ms, std::nullopt).value_or(0);
  return d;
}

// Does not wait, so nullopt can mean a busy lock, a poisoned state or an empty slot. Poisoned
// state is left for the next blocking caller to discard.
std::optional<EngineDescriptor> try_resident_descriptor(AsrLifecycle& lifecycle) {
  if (!lifecycle.mutex_.try_lock()) return std::nullopt;
  // Adopts the lock that try_lock has just taken, so that it is released on each return.
  velto_base::sync::LockGuard lock(lifecycle.mutex_, velto_base::sync::adopt_lock);
  if (lifecycle.poisoned_ || !lifecycle.slot_.engine) return std::nullopt;
  return describe_engine(*lifecycle.slot_.engine);
}

std::optional<EvictReport> unload_if_idle(AsrLifecycle& lifecycle, MonoTime now,
                                          std::optional<std::chrono::nanoseconds> idle) {
  if (!idle) return std::nullopt;
  SlotGuard guard = asr_lock_recovering(lifecycle);
  if (!guard->last_used) return std::nullopt;
  // The caller's now may predate a use that ended while this waited for the lock; that counts as 0
  // idle time instead of a negative one. With a limit of 300 s and a last use at 100 s, a now of
  // 400 s evicts and 399 s does not.
  const auto elapsed = now > *guard->last_used ? now - *guard->last_used : std::chrono::nanoseconds(0);
  if (elapsed < *idle) return std::nullopt;
  return asr_evict_locked(guard.slot(), kEvictIdle, lifecycle.clock());
}

}  // namespace velto_core::asr
