// The dictation driver during a capture, its edges handed in by hand: the prewarm before the
// capture, the no-sound countdown on a manual clock with delays that follow that clock, and
// a live recogniser's failure that stops the capture.
#include <gtest/gtest.h>

#include <algorithm>

#include "velto_app_lib/dictation/driver_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
namespace core = velto_core::dictation;
using testing::DriverRig;
using testing::notice_titles;
using testing::stages;
using testing::titles_once_a_later_notice_shows;
using testing::wait_for;

// The stages for a failure message, comma-separated.
std::string joined(const std::vector<std::string>& seen) {
  std::string out;
  for (const auto& s : seen) out += (out.empty() ? "" : ",") + s;
  return out;
}

TEST(Driver, ThePrewarmRunsAfterTheRefusalsAndBeforeTheCapture) {
  DriverRig r;
  {
    auto st = r.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.cleanup_mode = velto_core::config::CleanupMode::Local;
  }
  r.services().wipe_in_progress->store(true);
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  {
    velto_base::sync::LockGuard lock(r.mu);
    EXPECT_TRUE(r.prewarms.empty()) << "a refused dictation warms nothing";
  }
  EXPECT_EQ(r.services().asr_lifecycle->generation.load(), 0u);

  r.services().wipe_in_progress->store(false);
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->capturing());
  {
    velto_base::sync::LockGuard lock(r.mu);
    ASSERT_EQ(r.prewarms.size(), 2u);
    EXPECT_EQ(r.prewarms[0].what, "local cleanup prewarm");
    EXPECT_EQ(r.prewarms[1].what, "asr prewarm") << "the default dictation model is segmented";
    for (const auto& p : r.prewarms) EXPECT_FALSE(p.capture_running) << p.what;
  }
  EXPECT_EQ(r.services().asr_lifecycle->generation.load(), 1u);
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
}

TEST(Driver, NoSoundCountdownWarnsThenStopsWithItsReason) {
  DriverRig r;
  {
    auto st = r.fx.app->states().settings;
    velto_base::sync::LockGuard lock(st->settings_lock);
    st->config.vad_auto_stop_enabled = true;
  }
  std::atomic<std::uint64_t> gap{0};
  r.platform->signal_probe = [&](const velto_core::capture::LiveCaptureShared&) {
    return core::LevelSnapshot{gap.load(), 0};
  };
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->next_tick());
  auto tick_for = [&](std::chrono::milliseconds d) {
    for (auto t = 0ms; t < d; t += 250ms) {
      r.clock.advance(250ms);
      r.driver->tick();
    }
  };
  auto last_payload = [&] {
    velto_base::sync::LockGuard lock(r.fx.desk.shell->mutex);
    for (auto it = r.fx.desk.shell->emitted.rbegin(); it != r.fx.desk.shell->emitted.rend(); ++it) {
      if (it->first == "dictation-state") return it->second;
    }
    return std::string();
  };
  // The signal gap reaches 8 s: the countdown shows with its reason and epoch.
  tick_for(7s);
  gap = 8;
  tick_for(1s);
  EXPECT_NE(last_payload().find(R"("noSound":{"reason":"no_signal")"), std::string::npos) << last_payload();
  EXPECT_NE(last_payload().find(R"("epoch":1)"), std::string::npos);
  // A click on an older notice is stale; one on this notice keeps recording.
  r.state->keep_recording_token->store(99);
  tick_for(250ms);
  EXPECT_NE(last_payload().find("noSound"), std::string::npos);
  r.state->keep_recording_token->store(1);
  tick_for(250ms);
  EXPECT_EQ(last_payload().find("noSound"), std::string::npos);
  // Still no signal: after 8 s more the notice returns, and 30 s later the dictation stops.
  tick_for(8s);
  EXPECT_NE(last_payload().find("noSound"), std::string::npos);
  EXPECT_TRUE(r.driver->capturing());
  tick_for(30s);
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_FALSE(r.driver->next_tick());
  ASSERT_TRUE(wait_for([&] {
    r.clock.advance(50ms);
    return r.job_count() == 1;
  }));
  velto_base::sync::LockGuard lock(r.mu);
  EXPECT_EQ(r.jobs[0].auto_stop, AutoStop::NoSignal);
}

TEST(Driver, ALiveFailureStopsTheCaptureAndIsReportedOnce) {
  DriverRig r;
  // The live recogniser cannot start its voice detector: it reports the failure at once.
  r.platform->vad_factory = []() -> std::expected<std::unique_ptr<velto_core::segmentation::VadEngine>, std::string> {
    return std::unexpected(std::string("the voice model could not be loaded"));
  };
  velto_base::logging::CaptureSink logs;
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  const auto session = r.driver->session();
  // The failure's ended edge goes to the started driver's channel, whose loop drops it (not its
  // session); this driver gets it by hand once it was sent.
  ASSERT_TRUE(wait_for([&] {
    return logs.contains("dropped a synthetic edge stamped for a capture session that is no longer live");
  }));
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Ended, session));
  EXPECT_FALSE(r.driver->capturing());
  // A second report of the same failure shows nothing more.
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Ended, session));
  EXPECT_FALSE(r.driver->capturing());
  ASSERT_TRUE(wait_for([&] {
    r.clock.advance(50ms);
    return r.job_count() == 1;
  }));
  ASSERT_TRUE(wait_for([&] { return !notice_titles(*r.fx.desk.notifier).empty(); }));
  EXPECT_EQ(titles_once_a_later_notice_shows(r.fx), (std::vector<std::string>{"Velto: dictation failed", "later"}));
  velto_base::sync::LockGuard lock(r.mu);
  ASSERT_TRUE(r.jobs[0].slot->live_failure_taken());
  // The waits above move the clock, so the overlay's later hide may already have followed.
  const auto seen = stages(*r.fx.desk.shell);
  const auto failed = std::ranges::find(seen, "failed");
  ASSERT_NE(failed, seen.end()) << joined(seen);
  EXPECT_TRUE(std::all_of(std::next(failed), seen.end(), [](const std::string& s) { return s == "idle"; }))
      << joined(seen);
}

}  // namespace
}  // namespace velto_app_lib::dictation
