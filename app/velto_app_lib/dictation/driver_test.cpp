// The dictation driver as logic, its edges handed in by hand: key edges through the chord
// tracker, the start's refusals, the stop and cancel paths, and a capture down to the job that
// the finisher receives (a scripted microphone, a voice detector that hears loudness, an engine
// with a fixed text).
#include <gtest/gtest.h>

#include "velto_app_lib/dictation/driver_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/asr/lifecycle.hpp"
#include "velto_core/capture/live.hpp"
#include "velto_platform/audio/fake_host.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using velto_core::dictation::ChordPhase;
using testing::DriverRig;
using testing::notice_titles;
using testing::stages;
using testing::titles_once_a_later_notice_shows;
using testing::wait_for;

TEST(Driver, PressStartsSecondPressStopsAndDelivers) {
  DriverRig r;
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Capturing);
  EXPECT_TRUE(r.fx.shortcuts->registered(platform_chord(cancel_chord())));
  // The toggle ignores the release; another key and an ended edge of another key do nothing.
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Released));
  r.driver->handle_edge(r.edge(EdgeKey::Markdown, EdgeKind::Pressed));
  r.driver->handle_edge(r.edge(EdgeKey::Markdown, EdgeKind::Ended, r.driver->session()));
  EXPECT_TRUE(r.driver->capturing());
  // Stop once the microphone has played something, however slowly its thread runs.
  ASSERT_TRUE(wait_for([&] {
    auto stream = r.host->last_stream();
    return stream && stream->captured_samples() > 0;
  }));
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Stopping);
  EXPECT_FALSE(r.fx.shortcuts->registered(platform_chord(cancel_chord())));
  // The stop's tail runs on the manual clock.
  ASSERT_TRUE(wait_for([&] {
    r.clock.advance(50ms);
    return r.job_count() == 1;
  }));
  velto_base::sync::LockGuard lock(r.mu);
  const auto& job = r.jobs[0];
  ASSERT_TRUE(std::holds_alternative<CaptureCompleted>(job.outcome));
  EXPECT_GT(std::get<CaptureCompleted>(job.outcome).clip.report.samples, 0u);
  EXPECT_EQ(job.model_id, "parakeet-tdt-0.6b-v3-int8-prs");
  EXPECT_EQ(job.trace_id.size(), 26u);
  ASSERT_TRUE(job.consumer);
  EXPECT_TRUE(std::holds_alternative<velto_core::pipeline_runner::SegmentationConsumer>(*job.consumer));
  const auto s = stages(*r.fx.desk.shell);
  EXPECT_EQ(s, (std::vector<std::string>{"recording", "transcribing"}));
}

TEST(Driver, CancelStaleEdgesAndAStopWithNothingToDeliver) {
  DriverRig r;
  // Cancel while idle does nothing.
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  const auto first = r.driver->session();
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  EXPECT_EQ(r.job_count(), 0u);
  EXPECT_EQ(stages(*r.fx.desk.shell).back(), "idle");
  // The cancelled dictation's capture and recogniser finish before the next may start.
  ASSERT_TRUE(wait_for([&] {
    return r.fx.app->process().capture->in_flight.load() == 0 && r.services().asr_lifecycle->shared->load() == 0;
  }));
  // A second dictation; an ended edge stamped for the first session is dropped.
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  ASSERT_TRUE(r.driver->capturing());
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Ended, first));
  EXPECT_TRUE(r.driver->capturing());
  r.driver->handle_edge(r.edge(EdgeKey::Cancel, EdgeKind::Pressed));
  ASSERT_TRUE(wait_for([&] { return r.fx.app->process().capture->in_flight.load() == 0; }));
  // A stop that finds no capture resets the tracker and hides the overlay.
  {
    velto_base::sync::LockGuard lock(r.state->chord_tracker->mu);
    r.state->chord_tracker->tracker.phase = ChordPhase::Capturing;
    r.state->chord_tracker->tracker.role = EdgeKey::Dictate;
  }
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  EXPECT_EQ(stages(*r.fx.desk.shell).back(), "idle");
}

TEST(Driver, RefusalsLeaveTheTrackerIdle) {
  struct Case {
    std::string_view what;
    std::function<void(DriverRig&)> arrange;
    std::optional<std::string_view> notice;
  };
  const Case cases[] = {
      {"wipe", [](DriverRig& r) { r.services().wipe_in_progress->store(true); }, std::nullopt},
      {"meeting", [](DriverRig& r) { r.platform->meeting_recording = [] { return true; }; }, "Velto: meeting in progress"},
      {"recognition busy", [](DriverRig& r) { r.services().asr_lifecycle->shared->store(1); }, "Velto: couldn't start yet"},
      {"unknown model",
       [](DriverRig& r) {
         auto st = r.fx.app->states().settings;
         velto_base::sync::LockGuard lock(st->settings_lock);
         st->config.asr_model = "no-such-model";
       },
       "Velto: dictation failed to start"},
  };
  for (const auto& c : cases) {
    DriverRig r;
    c.arrange(r);
    r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
    EXPECT_FALSE(r.driver->capturing()) << c.what;
    EXPECT_EQ(r.phase(), ChordPhase::Idle) << c.what;
    if (c.notice) {
      ASSERT_TRUE(wait_for([&] { return !notice_titles(*r.fx.desk.notifier).empty(); })) << c.what;
      EXPECT_EQ(notice_titles(*r.fx.desk.notifier).front(), *c.notice) << c.what;
    } else {
      EXPECT_EQ(titles_once_a_later_notice_shows(r.fx), std::vector<std::string>{"later"}) << c.what;
    }
    r.services().asr_lifecycle->shared->store(0);
  }
}


// A model that is neither on disk nor downloadable is told at the press, with the download's own
// reason, and the settings' warning carries it too; nothing is recorded.
TEST(Driver, AMissingModelIsToldAtThePress) {
  DriverRig r;
  r.platform->model_absence = [](std::string_view id) -> std::optional<std::string> {
    if (id == "parakeet-tdt-0.6b-v3-int8-prs") return std::string("The Standard speech model isn't on this computer.");
    return std::nullopt;
  };
  r.driver->handle_edge(r.edge(EdgeKey::Dictate, EdgeKind::Pressed));
  EXPECT_FALSE(r.driver->capturing());
  EXPECT_EQ(r.phase(), ChordPhase::Idle);
  const auto shown = [&] {
    velto_base::sync::LockGuard lock(r.fx.desk.notifier->mutex);
    return r.fx.desk.notifier->shown;
  };
  ASSERT_TRUE(wait_for([&] { return !shown().empty(); }));
  EXPECT_EQ(shown().front().notice.title, "Velto: dictation failed to start");
  EXPECT_EQ(shown().front().notice.body,
            "The Standard speech model isn't on this computer. Nothing was recorded.");
  auto warnings = r.fx.app->states().dictation_warnings.get();
  ASSERT_TRUE(warnings);
  EXPECT_EQ(warnings->model_warning(),
            "The Standard speech model isn't on this computer.");
}

}  // namespace
}  // namespace velto_app_lib::dictation
