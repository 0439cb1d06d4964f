// Background work on a started application: what counts as recording, the preemption of
// background model work and the notes model's status.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/maintenance/maintenance.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/notes_model.hpp"
#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::startup {
namespace {

using namespace std::chrono_literals;
using services::is_recording_active;
using settings::NotesModelKind;
using settings::NotesModelStatus;

TEST_F(Running, RecordingFlagsAndPreemption) {
  EXPECT_FALSE(is_recording_active(*fx.app));
  fx.app->process().capture->in_flight.store(1);
  EXPECT_TRUE(is_recording_active(*fx.app));
  // Back to zero, so that the next check rests on the chord phase alone.
  fx.app->process().capture->in_flight.store(0);
  {
    auto h = fx.app->states().dictation_keys.get();
    velto_base::sync::LockGuard lock(h->chord_tracker->mu);
    h->chord_tracker->tracker.phase = velto_core::dictation::ChordPhase::Capturing;
  }
  EXPECT_TRUE(is_recording_active(*fx.app));
  {
    // Idle again, so neither recording flag is set when the preemption part begins.
    auto h = fx.app->states().dictation_keys.get();
    velto_base::sync::LockGuard lock(h->chord_tracker->mu);
    h->chord_tracker->tracker.phase = velto_core::dictation::ChordPhase::Idle;
  }

  auto& preemption = fx.app->process().llm_preemption;
  // Read before the preemption, since the counter may have moved already; the checks below are
  // relative to it.
  const auto before = preemption.generation();
  int freed = 0;
  {
    auto m = fx.app->states().meetings;
    velto_base::sync::LockGuard lock(m->lock);
    // The job's callback only counts its calls, so freed == 1 below shows that preemption ran it
    // exactly once. The lock is released at the end of this block, before the preemption call.
    m->notes_job = std::make_shared<meeting::NotesJob>(meeting::NotesJob{[&] { ++freed; }});
  }
  meeting::preempt_background_llm_work(*fx.app);
  EXPECT_EQ(preemption.generation(), before + 1);
  // With a zero timeout the wait cannot rely on a later change: it has to see that the generation
  // has already moved past before.
  EXPECT_TRUE(preemption.wait(before, 0ms));
  EXPECT_EQ(freed, 1);
}

// A key store whose reads check that nobody holds the settings lock (the read can wait on an
// unlock prompt for as long as the user takes).
class LockCheckingKeyStore final : public velto_core::keystore::KeyStore {
 public:
  explicit LockCheckingKeyStore(settings::AppState& s, std::optional<std::string> key) : state_(s), key_(std::move(key)) {}
  // Writing and clearing report success but change nothing; the key stays the one given to the
  // constructor.
  std::expected<void, velto_core::keystore::KeyStoreError> keystore_set_secret(velto_core::keystore::KeyStoreSlot,
                                                                                std::string_view) const override {
    return {};
  }
  std::expected<std::optional<std::string>, velto_core::keystore::KeyStoreError> keystore_get_secret(
      velto_core::keystore::KeyStoreSlot) const override {
    // Another of the running app's threads may hold the lock for a moment; a caller that holds
    // it while it reads the key store does not let go before this returns.
    lock_was_free = false;
    // The tries are bounded so that a caller holding the lock fails the test instead of hanging
    // it. A short hold on another thread ends during the yields and a later try succeeds; a lock
    // held across this call uses up all 100,000 and leaves the flag false.
    for (int tries = 0; tries < 100'000 && !lock_was_free; ++tries) {
      if (state_.settings_lock.try_lock()) {
        lock_was_free = true;
        state_.settings_lock.unlock();
      } else {
        std::this_thread::yield();
      }
    }
    return key_;
  }
  std::expected<void, velto_core::keystore::KeyStoreError> keystore_clear_secret(
      velto_core::keystore::KeyStoreSlot) const override {
    return {};
  }
  // Result of the latest read, mutable because the reads are const. It starts false, so the
  // expectation also fails if the store is never read.
  mutable bool lock_was_free = false;

 private:
  settings::AppState& state_;
  std::optional<std::string> key_;
};

TEST_F(Running, NotesModelStatusReadsTheKeyStoreWithoutTheSettingsLock) {
  namespace cfg = velto_core::config;
  auto state = fx.app->states().settings;
  // Changes only the mode and the context size between cases. The own server is configured in all
  // of them, so the cloud and local results show that the mode decides, not the presence of a
  // server. The guard ends with the lambda, so the test itself does not hold the settings lock
  // when the status is asked for.
  auto set = [&](cfg::CleanupMode mode, std::optional<std::uint32_t> ctx) {
    velto_base::sync::LockGuard lock(state->settings_lock);
    state->config.meeting_notes_use_cleanup_provider = true;
    state->config.cleanup_mode = mode;
    state->config.cleanup_primary_provider = cfg::CloudProvider::Anthropic;
    state->config.own_server = cfg::OwnServerConfig{"http://127.0.0.1:8080/v1", "m", ctx};
  };
  set(cfg::CleanupMode::Cloud, std::nullopt);
  LockCheckingKeyStore with_key(*state, "sk-test");
  EXPECT_EQ(settings::notes_model_status(*fx.app, with_key, 32ull << 30), (NotesModelStatus{NotesModelKind::Remote, "anthropic"}));
  EXPECT_TRUE(with_key.lock_was_free);
  LockCheckingKeyStore without(*state, std::nullopt);
  // Same settings as before; only the missing key turns Remote into Refused.
  EXPECT_EQ(settings::notes_model_status(*fx.app, without, 32ull << 30),
            (NotesModelStatus{NotesModelKind::Refused, "hosted_key_missing"}));

  set(cfg::CleanupMode::OwnServer, std::nullopt);
  // The address and model name are set, but without a context size the server is refused.
  EXPECT_EQ(settings::notes_model_status(*fx.app, without, 32ull << 30),
            (NotesModelStatus{NotesModelKind::Refused, "own_server_context_unknown"}));
  set(cfg::CleanupMode::OwnServer, 8192);
  // The store still has no key, so a known context size is enough for the own server here.
  EXPECT_EQ(settings::notes_model_status(*fx.app, without, 32ull << 30), (NotesModelStatus{NotesModelKind::Remote, "own_server"}));

  set(cfg::CleanupMode::Local, std::nullopt);
  // 7 GiB plus nine tenths of one, about 7.9 GiB in integer arithmetic. The expected text is "7",
  // so the size is cut down to whole GiB and not rounded up to 8.
  const std::uint64_t seven_nine = 7ull * (1ull << 30) + (9ull << 30) / 10;
  EXPECT_EQ(settings::notes_model_status(*fx.app, without, seven_nine), (NotesModelStatus{NotesModelKind::TooLittleMemory, "7"}));
  // 16 GiB gets past the memory check, and the answer is then about the local server. Only the
  // kind is compared.
  EXPECT_EQ(settings::notes_model_status(*fx.app, without, 16ull << 30).kind, NotesModelKind::NoLocalServer);
}

}  // namespace
}  // namespace velto_app_lib::startup
