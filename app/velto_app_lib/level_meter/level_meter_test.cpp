/*
 * Checks the level arithmetic first and then the life of a monitor thread. Plain tests cover the
 * levels of one window, the memory of having heard sound on a device, and the JSON of a tick. The
 * fixture tests run the real monitor on a scripted source and a manual clock, so two minutes of
 * windows need no real waiting. They start it, let the script decide how it ends, join the thread,
 * and then compare the recorded events and the slot in the shared state.
 */
#include "velto_app_lib/level_meter/level_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velto_app_lib/level_meter/level_meter_test_support.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::level_meter {
namespace {

using namespace std::chrono_literals;
using testing::Events;
using testing::ScriptedSource;
using testing::window_with_peak;

// Walks the borders between silent, quiet and good from both sides, one float step apart, so that
// a change from "at least" to "more than" in the limits shows up.
TEST(WindowLevels, Table) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The float nearest 10^(-35/20) from above, so that it reads as -35 dBFS or just over.
  float zone = 0.0177827941f;
  while (20.0 * std::log10(static_cast<double>(zone)) < -35.0) zone = std::nextafter(zone, 1.0f);
  struct Case {
    const char* name;
    std::vector<float> samples;
    double peak;  // NAN: not checked
    bool silent;
    LevelState state;
  };
  // The float 0.001f lies slightly above 0.001, so it reads just over 20·log10(0.001) = -60 dBFS
  // and is quiet; the next float down is silent. The 1e-7 window would be about -140 dBFS, under
  // the -120 floor.
  const std::vector<Case> cases = {
      {"all zero", std::vector<float>(1600, 0.0f), -120.0, true, LevelState::Silent},
      {"no samples", {}, -120.0, true, LevelState::Silent},
      {"full scale", window_with_peak(1.0f), 0.0, false, LevelState::Good},
      {"just under -60 dBFS", window_with_peak(std::nextafter(0.001f, 0.0f)), NAN, true, LevelState::Silent},
      {"just over -60 dBFS", window_with_peak(0.001f), NAN, false, LevelState::Quiet},
      {"-59.9 dBFS", window_with_peak(0.00101158f), NAN, false, LevelState::Quiet},
      {"at -35 dBFS", window_with_peak(zone), NAN, false, LevelState::Good},
      {"just under -35 dBFS", window_with_peak(std::nextafter(zone, 0.0f)), NAN, false, LevelState::Quiet},
      {"a NaN never wins the peak", {0.5f, nan, -0.25f}, 20.0 * std::log10(0.5), false, LevelState::Good},
      {"tiny but not zero", window_with_peak(1e-7f), NAN, true, LevelState::Silent},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = window_levels(c.samples);
    // A NaN as the expected value would fail any comparison, so it serves as the mark to skip the
    // check.
    if (!std::isnan(c.peak)) {
      EXPECT_NEAR(w.peak_dbfs, c.peak, 1e-9);
    }
    EXPECT_EQ(w.is_silent, c.silent);
    EXPECT_EQ(w.state, c.state);
    EXPECT_GE(w.rms_dbfs, -120.0);
    // An RMS cannot exceed the peak, but for a constant window the two are equal, hence the small
    // allowance for rounding.
    EXPECT_LE(w.rms_dbfs, w.peak_dbfs + 1e-9);
  }
  EXPECT_EQ(window_levels(std::vector<float>(1600, 0.0f)).rms_dbfs, -120.0);
  EXPECT_NEAR(window_levels(std::vector<float>(1600, 0.5f)).rms_dbfs, 20.0 * std::log10(0.5), 1e-9);
  // A NaN among zeros is not silence by the zero rule; the peak rule still calls it silent.
  auto with_nan = window_levels(std::vector<float>{0.0f, nan});
  EXPECT_TRUE(with_nan.is_silent);
  EXPECT_EQ(with_nan.rms_dbfs, -120.0);
}

TEST(HeardTracker, GoodSoundIsHeardUntilTheDeviceChanges) {
  // A peak of 0.5 is about -6 dBFS and good; 0.005 is about -46 dBFS, between -60 and -35, and so
  // quiet.
  const auto good = window_levels(window_with_peak(0.5f));
  const auto quiet = window_levels(window_with_peak(0.005f));
  HeardTracker t;
  t.update("Desk Mic", quiet);
  EXPECT_FALSE(t.heard);
  t.update("Desk Mic", good);
  EXPECT_TRUE(t.heard);
  t.update(std::nullopt, quiet);
  EXPECT_TRUE(t.heard) << "a window without identity keeps the last one";
  t.update("Desk Mic", quiet);
  EXPECT_TRUE(t.heard) << "it never turns false otherwise";
  t.update("Headset", quiet);
  EXPECT_FALSE(t.heard);
  // This call changes the device and brings a good window at once. Clearing the flag after judging
  // the window would lose the sound and leave it false.
  t.update("Desk Mic", good);
  EXPECT_TRUE(t.heard) << "the switch is judged before the window";
}

TEST(TickPayload, KeysInOrder) {
  // Comparing the whole text pins the key order and the number format too, such as -120.0 with its
  // decimal.
  EXPECT_EQ(velto_base::json::to_text(level_meter_tick(window_levels(std::vector<float>(10, 0.0f)), false)).value(),
            "{\"peakDbfs\":-120.0,\"rmsDbfs\":-120.0,\"isSilent\":true,\"state\":\"silent\",\"heard\":false,"
            "\"zoneLowDbfs\":-35.0,\"zoneHighDbfs\":0.0}");
}

// Holds what the monitor's thread uses: the clock, the source, the event list and the recording
// flag. The thread must be joined before these members go, which TearDown sees to.
struct Monitor : ::testing::Test {
  velto_base::clock::ManualClock clock;
  std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>(clock);
  std::shared_ptr<LevelMonitorState> state = std::make_shared<LevelMonitorState>();
  Events events;
  std::atomic<bool> recording{false};

  // The inputs point back into the fixture through the sink, the recording callback and the clock.
  // A test passes its own source when it needs two monitors with separate captures.
  MonitorInputs inputs(std::shared_ptr<ScriptedSource> s = nullptr) {
    MonitorInputs in;
    in.events = events.sink();
    in.source = s ? s : source;
    in.recording_active = [this] { return recording.load(); };
    in.clock = &clock;
    return in;
  }
  // Empties the thread slot under its lock and joins outside it. A second call finds no thread and
  // does nothing, so tests can join early and TearDown can call it again.
  void join_all() {
    std::optional<velto_base::thread::Thread> t;
    {
      velto_base::sync::LockGuard lock(state->thread_lock);
      t = std::exchange(state->thread, std::nullopt);
    }
    if (t && t->joinable()) (void)t->join();
  }
  bool registered() {
    velto_base::sync::LockGuard lock(state->flag_lock);
    return state->running != nullptr;
  }
  // The order matters: the stop comes first, then the hold is released. A thread held in
  // capture_clip would never return otherwise, and the join would hang.
  void TearDown() override {
    (void)take_level_monitor(*state);
    source->hold(false);
    join_all();
  }
};

TEST_F(Monitor, RunsTwoMinutesOfWindowsThenEndsAndFreesTheSlot) {
  ASSERT_TRUE(start_level_monitor(state, inputs()));
  join_all();
  // Each capture advances the manual clock by 100 ms, so 120 s divided by 0.1 s gives 1200
  // windows.
  EXPECT_EQ(events.count("diagnostics-level-meter-tick"), 1200u);
  EXPECT_EQ(events.names(), (std::vector<std::string>{"diagnostics-level-meter-tick", "diagnostics-level-meter-ended"}));
  velto_base::sync::LockGuard lock(events.mu);
  EXPECT_EQ(events.list.back().second, "null");
  EXPECT_NE(events.list.front().second.find("\"state\":\"good\",\"heard\":true"), std::string::npos);
  velto_base::sync::LockGuard flag(state->flag_lock);
  EXPECT_FALSE(state->running);
}

TEST_F(Monitor, ACaptureErrorIsReportedThenTheMonitorEnds) {
  // Set before the start because the monitor's thread reads this flag during its capture.
  source->fail_ = true;
  ASSERT_TRUE(start_level_monitor(state, inputs()));
  join_all();
  EXPECT_EQ(events.names(), (std::vector<std::string>{"diagnostics-level-meter-error", "diagnostics-level-meter-ended"}));
  velto_base::sync::LockGuard lock(events.mu);
  EXPECT_EQ(events.list[0].second, "\"audio device error: no usable microphone was found\"");
  velto_base::sync::LockGuard flag(state->flag_lock);
  EXPECT_FALSE(state->running) << "the user can start again";
}

TEST_F(Monitor, ARecordingPreemptsItWithoutAnEndedEvent) {
  // The recording begins inside the third capture, yet three ticks are expected: the window in
  // progress is still reported, and the preemption follows before a fourth.
  source->on_capture_ = [this](int n) {
    if (n == 3) recording = true;
  };
  ASSERT_TRUE(start_level_monitor(state, inputs()));
  join_all();
  EXPECT_EQ(events.names(), (std::vector<std::string>{"diagnostics-level-meter-tick", "diagnostics-level-meter-preempted"}));
  EXPECT_EQ(events.count("diagnostics-level-meter-tick"), 3u);
  {
    velto_base::sync::LockGuard lock(events.mu);
    EXPECT_EQ(events.list.back().second, "\"stopped: a recording started\"");
  }
  EXPECT_FALSE(registered());

  // While the recording runs a start is refused; afterwards it succeeds.
  auto refused = start_level_monitor(state, inputs());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRecordingInProgress);
  recording = false;
  // The thread that called this callback was joined above, so it can be replaced without a lock.
  source->on_capture_ = nullptr;
  EXPECT_TRUE(start_level_monitor(state, inputs()));
}

TEST_F(Monitor, AStopEndsSilentlyAndAStartRightAfterWaitsForTheOldWindow) {
  source->hold(true);
  ASSERT_TRUE(start_level_monitor(state, inputs()));
  // Makes sure the first monitor is inside its window before it is stopped; otherwise it might end
  // without ever capturing and the overlap would go untested.
  source->wait_captures(1);
  EXPECT_TRUE(start_level_monitor(state, inputs())) << "a start while one runs does nothing";
  // The first take empties the slot and the second finds nothing, although the old thread is still
  // held in its capture.
  EXPECT_TRUE(take_level_monitor(*state));
  EXPECT_FALSE(take_level_monitor(*state));

  auto second = std::make_shared<ScriptedSource>(clock);
  second->hold(true);
  // The log sink exists before the second start, so the waiting message cannot slip by unseen.
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(start_level_monitor(state, inputs(second)));
  // The new monitor must not capture while the old one is still in its window.
  ASSERT_TRUE(logs.wait_for("the level monitor waits for the previous one to end"));
  EXPECT_EQ(second->max_active(), 0);
  source->hold(false);
  second->wait_captures(1);
  // A maximum of one shows that the repeated start above did not open a second capture on the same
  // source.
  EXPECT_EQ(source->max_active(), 1);
  EXPECT_TRUE(registered()) << "the old thread's end left the new monitor's slot alone";
  // Stopped while its window is still held, the second monitor has no chance to send a tick once
  // the hold is released.
  EXPECT_TRUE(take_level_monitor(*state));
  second->hold(false);
  join_all();
  // A monitor stopped in the middle of its window says nothing more.
  EXPECT_TRUE(events.names().empty());
}

}  // namespace
}  // namespace velto_app_lib::level_meter
