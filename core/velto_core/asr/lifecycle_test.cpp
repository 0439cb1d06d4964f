/*
 * Drives the lifecycle with fake engines and a clock moved by hand, so loads, evictions and idle
 * periods are checked without model files or waiting. The fixture wires a recording loader into a
 * fresh lifecycle for each test. Tests steer the next load by changing the loader's fields, then
 * call the lifecycle and compare its result with the recorded calls, the reported failures and the
 * count of destroyed engines. Tests that take the slot's guard must let it go before calling a
 * function that locks the slot again on the same thread.
 */
#include "velto_core/asr/lifecycle.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_core/asr/fake_engine_test_support.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_core::asr {
namespace {
using testing::FakeEngine;
using testing::FakeEngineLog;
using velto_asr::AsrErrorKind;
using velto_asr::ExecutionProvider;

// A loader that builds fake engines and records what it was asked for.
struct FakeLoader {
  // Requested ids in order; a load made to fail is recorded too, because the entry is added before
  // the failure check.
  std::vector<std::string> calls;
  // Shared with the engines built here, so the count of destroyed ones can still be read after
  // they are gone.
  std::shared_ptr<FakeEngineLog> log = std::make_shared<FakeEngineLog>();
  // Applied to each engine as it is built, until it is set to null; an engine already resident is
  // not touched.
  std::function<void(FakeEngine&)> tweak;
  std::string report_id;  // the id the built engine reports; empty: the requested one
  bool fail = false;
  // Runs before the call is recorded or an engine is made, so a test can look at the state at the
  // moment of loading.
  std::function<void()> before_load;

  // The returned function captures this object, which must therefore stay in place and outlive the
  // loader's use. The fields are read at each call, so changes made after the lifecycle was built
  // still take effect.
  EngineLoader loader() {
    return std::make_shared<const std::function<std::expected<std::unique_ptr<AsrEngine>, AsrError>(std::string_view)>>(
        [this](std::string_view id) -> std::expected<std::unique_ptr<AsrEngine>, AsrError> {
          if (before_load) before_load();
          calls.emplace_back(id);
          if (fail) return std::unexpected(AsrError::not_found("no such model"));
          auto e = std::make_unique<FakeEngine>(report_id.empty() ? std::string(id) : report_id, log);
          if (tweak) tweak(*e);
          return std::unique_ptr<AsrEngine>(std::move(e));
        });
  }
};

struct LifecycleTest : ::testing::Test {
  // The clock and the fake loader come before the lifecycle because its initialiser uses both, and
  // members are destroyed in reverse order.
  velto_base::clock::ManualClock clock;
  FakeLoader fake;
  std::shared_ptr<AsrLifecycle> lifecycle = asr_lifecycle_new(fake.loader(), std::chrono::minutes(5), clock);
  std::vector<std::string> failures;
  OnFailure on_failure = [this](const std::string& text) { failures.push_back(text); };
  const std::vector<float> samples = std::vector<float>(320, 0.0f);
};

TEST_F(LifecycleTest, LoadsOnDemandAndKeepsTheResidentModel) {
  auto first = transcribe_standalone(*lifecycle, "a", samples, on_failure);
  ASSERT_TRUE(first) << velto_asr::asr_engine_error_fmt(first.error());
  // The expected text is the number of samples passed in, 320.
  EXPECT_EQ(first->transcript.text, "320");
  EXPECT_EQ(first->model_id, "a");
  EXPECT_FALSE(first->prewarm);
  auto again = ensure_loaded(*lifecycle, "a", 0);
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->load_ms, 0u);
  EXPECT_TRUE((*again)->prewarm);
  EXPECT_EQ((*again)->descriptor.name, "fake");
  EXPECT_EQ((*again)->descriptor.model_size_mib, 7u);
  // One recorded call for two requests proves the reuse. The load time of 0 would not be enough,
  // as the manual clock stands still throughout.
  EXPECT_EQ(fake.calls, std::vector<std::string>{"a"});
  EXPECT_EQ(resident_descriptor(*lifecycle)->model_id, "a");
  EXPECT_EQ(try_resident_descriptor(*lifecycle)->model_id, "a");
  EXPECT_TRUE(failures.empty());
}

TEST_F(LifecycleTest, AnotherModelReplacesTheResidentOneFirst) {
  // Loaded before the hook is set, so the hook sees only the load of b.
  ASSERT_TRUE(ensure_loaded(*lifecycle, "a", 0));
  // Stays -1 if the loader is never called; 0 would mean that a was still alive during the load of
  // b.
  int destroyed_before_load = -1;
  fake.before_load = [&] { destroyed_before_load = fake.log->destroyed; };
  fake.fail = true;
  auto b = ensure_loaded(*lifecycle, "b", 0);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), AsrError::not_found("no such model"));
  EXPECT_EQ(destroyed_before_load, 1);  // a was gone before the loader ran
  // A failed load leaves the slot empty: the previous model is not brought back.
  EXPECT_FALSE(resident_descriptor(*lifecycle));
}

TEST_F(LifecycleTest, GenerationAndStandaloneFlag) {
  auto claim = try_claim_residency(*lifecycle);
  ASSERT_TRUE(claim);
  // The claim raised the generation from 0 to 1, so a prewarm that carries 0 is out of date.
  EXPECT_EQ(lifecycle->generation.load(), 1u);
  EXPECT_FALSE(try_claim_residency(*lifecycle));
  // A stale prewarm is superseded before the flag is even looked at.
  auto stale = ensure_loaded(*lifecycle, "a", 0);
  ASSERT_TRUE(stale);
  // Being superseded is a success without a value, not an error.
  EXPECT_FALSE(stale->has_value());
  // Generation 1 is current, so this request gets as far as the flag and is refused as busy.
  auto busy = ensure_loaded(*lifecycle, "a", 1);
  ASSERT_FALSE(busy);
  EXPECT_EQ(velto_asr::asr_engine_error_fmt(busy.error()),
            "asr engine busy: a standalone streaming engine still owns residency");
  EXPECT_EQ(transcribe_standalone(*lifecycle, "a", samples, on_failure).error().kind, AsrErrorKind::Busy);
  // None of the refused requests reached the loader.
  EXPECT_TRUE(fake.calls.empty());
  // Destroying the claim is what clears the flag.
  claim.reset();
  EXPECT_FALSE(lifecycle->standalone->load());
  EXPECT_TRUE(transcribe_standalone(*lifecycle, "a", samples, on_failure));
}

TEST_F(LifecycleTest, IdentityChecks) {
  // The loader builds an engine for another model.
  fake.report_id = "other";
  auto loaded = transcribe_standalone(*lifecycle, "a", samples, on_failure);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), AsrError::identity_mismatch("requested model a, loader returned other"));
  // The callback receives the formatted error, prefix included, while the caller gets the error
  // itself.
  EXPECT_EQ(failures, std::vector<std::string>{"asr engine identity mismatch: requested model a, loader returned other"});
  // The wrongly identified engine is destroyed and never becomes resident.
  EXPECT_EQ(fake.log->destroyed, 1);
  EXPECT_FALSE(resident_descriptor(*lifecycle));

  // The result names another provider than the engine's placement.
  fake.report_id.clear();
  fake.tweak = [](FakeEngine& e) {
    e.placement_provider = ExecutionProvider::Kind::DirectMl;
    e.result_provider = ExecutionProvider::Kind::Cpu;
  };
  failures.clear();
  auto provider = transcribe_standalone(*lifecycle, "a", samples, on_failure);
  ASSERT_FALSE(provider);
  EXPECT_EQ(provider.error(),
            AsrError::identity_mismatch("requested model a; loaded model a on directml; result reported model a on cpu"));
  EXPECT_EQ(failures.size(), 1u);
  EXPECT_FALSE(resident_descriptor(*lifecycle));

  // A resident engine that starts reporting another model is dropped on the next request.
  fake.tweak = nullptr;
  ASSERT_TRUE(transcribe_standalone(*lifecycle, "a", samples, on_failure));
  {
    SlotGuard guard = asr_lock_recovering(*lifecycle);
    // Changes the resident engine directly, as the loader's settings affect only new ones. The
    // block ends the guard before ensure_loaded needs the same mutex.
    static_cast<FakeEngine&>(*guard->engine).model_id_ = "drifted";
  }
  auto drifted = ensure_loaded(*lifecycle, "a", 0);
  ASSERT_FALSE(drifted);
  EXPECT_EQ(drifted.error(), AsrError::identity_mismatch("requested model a, resident engine reported drifted"));
  EXPECT_FALSE(resident_descriptor(*lifecycle));
}

TEST_F(LifecycleTest, EngineErrorsLeaveTheEngineResident) {
  fake.tweak = [](FakeEngine& e) { e.fail_transcribe = true; };
  auto r = transcribe_standalone(*lifecycle, "a", samples, on_failure);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AsrError::inference_failed("Model error: broken"));
  // A failed inference says nothing against the engine's identity, so it stays loaded and the
  // callback is not called.
  EXPECT_TRUE(resident_descriptor(*lifecycle));
  EXPECT_TRUE(failures.empty());
}

TEST_F(LifecycleTest, IdleUnloadAndEviction) {
  EXPECT_FALSE(unload_if_idle(*lifecycle, clock.monotonic(), std::chrono::minutes(5)));  // nothing resident
  ASSERT_TRUE(transcribe_standalone(*lifecycle, "a", samples, on_failure));
  // One nanosecond short of the five minutes, so the engine must stay.
  clock.advance(std::chrono::minutes(5) - std::chrono::nanoseconds(1));
  EXPECT_FALSE(unload_if_idle(*lifecycle, clock.monotonic(), std::chrono::minutes(5)));
  {
    // Without an idle period the slot is not even locked (this thread holds it).
    SlotGuard guard = asr_lock_recovering(*lifecycle);
    // The time given is an hour ahead, so only the missing idle period can explain the absent
    // report.
    EXPECT_FALSE(unload_if_idle(*lifecycle, clock.monotonic() + std::chrono::hours(1), std::nullopt));
  }
  // Completes exactly five minutes since the last use; the refused attempt above did not restart
  // the period.
  clock.advance(std::chrono::nanoseconds(1));
  auto report = unload_if_idle(*lifecycle, clock.monotonic(), std::chrono::minutes(5));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->model_id, "a");
  EXPECT_EQ(report->reason, kEvictIdle);
  EXPECT_EQ(fake.log->destroyed, 1);
  EXPECT_FALSE(resident_descriptor(*lifecycle));

  ASSERT_TRUE(ensure_loaded(*lifecycle, "b", 0));
  // Held to the end of the test, so from here on only functions that work on an already locked
  // slot may be called.
  SlotGuard guard = asr_lock_recovering(*lifecycle);
  auto evicted = asr_evict_locked(guard.slot(), kEvictRequested);
  ASSERT_TRUE(evicted);
  EXPECT_EQ(evicted->model_id, "b");
  EXPECT_EQ(evicted->reason, kEvictRequested);
  // Engine, model id and last use are cleared together, as the slot's invariant demands.
  EXPECT_FALSE(guard->engine || guard->model_id || guard->last_used);
  EXPECT_FALSE(asr_evict_locked(guard.slot(), kEvictRequested));
  // An empty slot breaks the precondition, which is reported by an exception.
  EXPECT_THROW(descriptor_locked(guard.slot()), std::logic_error);
}

TEST_F(LifecycleTest, RecoversFromAHolderThatThrew) {
  ASSERT_TRUE(ensure_loaded(*lifecycle, "a", 0));
  try {
    SlotGuard guard = asr_lock_recovering(*lifecycle);
    // The guard is destroyed while this exception unwinds the stack, and that marks the slot
    // poisoned.
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(try_resident_descriptor(*lifecycle));  // poisoned: no recovery here
  // Must exist before the next call, which does the recovery and logs it.
  velto_base::logging::CaptureSink sink;
  EXPECT_FALSE(resident_descriptor(*lifecycle));
  EXPECT_EQ(fake.log->destroyed, 1);
  auto events = sink.find("ASR lifecycle recovered from an engine panic; discarded resident state");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, velto_base::logging::Level::Error);
  EXPECT_EQ(events[0].target, "velto_core::asr");
  // After the recovery the slot is usable again and the model is loaded anew.
  EXPECT_TRUE(transcribe_standalone(*lifecycle, "a", samples, on_failure));
}

TEST_F(LifecycleTest, TryResidentDescriptorNeverWaits) {
  ASSERT_TRUE(ensure_loaded(*lifecycle, "a", 0));
  SlotGuard guard = asr_lock_recovering(*lifecycle);
  // Starts with a value, so an empty result proves that the call really returned absent.
  std::optional<EngineDescriptor> seen = EngineDescriptor{};
  // A second thread is needed because a thread may not try to lock a std::mutex it already holds.
  // The guard outlives the join, so a call that waited would hang the test.
  std::thread other([&] { seen = try_resident_descriptor(*lifecycle); });
  other.join();
  EXPECT_FALSE(seen);
}

}  // namespace
}  // namespace velto_core::asr
