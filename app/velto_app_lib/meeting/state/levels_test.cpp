/*
 * Checks the level classification, the tick's JSON and the forwarding loop. The loop is run twice:
 * once on the test's own thread with a manual clock, where the exact list of ticks can be
 * compared, and once on a real worker, where only the stop and the closing tick matter. Readings
 * are queued before either run starts, so neither depends on a producer's timing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <vector>

#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::meeting {
namespace {

using velto_core::capture::LevelReading;

// Covers both sides of the thresholds, including the exact edge values -35, -45 and -3, which
// belong to Good.
TEST(MeetingLevels, Classification) {
  // Readings are written as peak, RMS, silent flag. The system cases keep the peak at 0, so only
  // the RMS can decide them.
  struct Case {
    MeetingTrack track;
    LevelReading reading;
    LevelState state;
    bool silent, heard;
  };
  const Case cases[] = {
      {MeetingTrack::Microphone, {-40, -50, false}, LevelState::Quiet, false, false},
      {MeetingTrack::Microphone, {-35, -50, false}, LevelState::Good, false, true},
      {MeetingTrack::Microphone, {0, -1, false}, LevelState::Good, false, true},  // never loud
      {MeetingTrack::Microphone, {0, 0, true}, LevelState::Silent, true, false},
      {MeetingTrack::System, {0, -2, false}, LevelState::Loud, false, true},
      {MeetingTrack::System, {0, -3, false}, LevelState::Good, false, true},
      {MeetingTrack::System, {0, -45, false}, LevelState::Good, false, true},
      {MeetingTrack::System, {0, -46, false}, LevelState::Quiet, false, false},
      {MeetingTrack::System, {0, 0, true}, LevelState::Silent, true, false},
  };
  for (const auto& c : cases) {
    const auto got = classify_level(c.track, c.reading);
    EXPECT_EQ(got.state, c.state) << c.reading.peak_dbfs << " " << c.reading.rms_dbfs;
    EXPECT_EQ(got.is_silent, c.silent);
    EXPECT_EQ(got.heard_now, c.heard);
  }
}

// Compares the whole text, so a change in key names, key order or number form fails here. The
// System track has to come out as "loopback".
TEST(MeetingLevels, TickJson) {
  EXPECT_EQ(velto_base::json::to_text(MeetingLevelTick{MeetingTrack::System, false, 0, 0, true, LevelState::Silent, false, -30}).value(),
            R"({"track":"loopback","active":false,"peakDbfs":0.0,"rmsDbfs":0.0,"isSilent":true,"state":"silent","heard":false,"zoneLowDbfs":-30.0})");
}

// The body on this thread: readings wait on the channels, the first tick moves the clock past
// the deadline, so the run is exactly one cycle and the closing ticks.
TEST(MeetingLevels, HeardIsStickyUntilTheDeviceChangesAndClosingTicksFollowFirstSeenOrder) {
  velto_base::clock::ManualClock clock;
  auto [mic_tx, mic_rx] = velto_base::thread::make_channel<LevelReading>(8);
  auto [sys_tx, sys_rx] = velto_base::thread::make_channel<LevelReading>(8);
  auto [idle_tx, idle_rx] = velto_base::thread::make_channel<LevelReading>(8);
  std::string device = "desk";
  std::vector<MeetingLevelTick> ticks;
  LevelsThreadStart start;
  // The system track is listed first, so it is seen first; the third track never speaks.
  start.inputs.push_back({MeetingTrack::System, std::move(sys_rx)});
  start.inputs.push_back({MeetingTrack::Microphone, std::move(mic_rx)});
  start.inputs.push_back({MeetingTrack::Microphone, std::move(idle_rx)});
  // The clock stands still until the first tick, so the check at the top of the first cycle
  // passes. Four ticks of 5 ms each then put it at 20 ms, and the second check ends the loop.
  start.deadline = clock.monotonic() + std::chrono::milliseconds(1);
  start.clock = &clock;
  // The system track has no label, so its heard mark is never reset and survives the -60 reading.
  start.label = [&](MeetingTrack t) -> std::optional<std::string> {
    if (t == MeetingTrack::System) return std::nullopt;
    return device;
  };
  // Runs inside the loop, between two readings. The device name changed here is what the label
  // callback returns for the next microphone reading: -10 is judged under "desk", -40 under
  // "headset".
  start.emit = [&](const MeetingLevelTick& t) {
    ticks.push_back(t);
    // The microphone's device changes after its loud reading.
    if (t.track == MeetingTrack::Microphone && t.state == LevelState::Good) device = "headset";
    clock.advance(std::chrono::milliseconds(5));
  };
  (void)sys_tx.send({0, -20, false});
  (void)sys_tx.send({0, -60, false});
  (void)mic_tx.send({-10, -20, false});
  (void)mic_tx.send({-40, -50, false});
  // No stop is ever requested, which leaves the deadline as the only way out of the loop.
  std::stop_source never;
  velto_base::thread::WorkerControl control(never.get_token());
  run_meeting_levels_forwarder(start, control);

  // Four live ticks, input by input, then one closing tick per track. The silent third input adds
  // neither a live tick nor a second microphone closing tick.
  const std::vector<MeetingLevelTick> want = {
      {MeetingTrack::System, true, 0, -20, false, LevelState::Good, true, -30},
      {MeetingTrack::System, true, 0, -60, false, LevelState::Quiet, true, -30},  // heard stays
      {MeetingTrack::Microphone, true, -10, -20, false, LevelState::Good, true, -35},
      {MeetingTrack::Microphone, true, -40, -50, false, LevelState::Quiet, false, -35},  // new device: not heard yet
      {MeetingTrack::System, false, 0, 0, true, LevelState::Silent, false, -30},
      {MeetingTrack::Microphone, false, 0, 0, true, LevelState::Silent, false, -35},
  };
  EXPECT_EQ(ticks, want);
}

TEST(MeetingLevels, StoppingTheThreadEndsItWithItsClosingTick) {
  auto [tx, rx] = velto_base::thread::make_channel<LevelReading>(8);
  // Guards the tick list, which the worker's emit callback writes and the test reads.
  velto_base::sync::Mutex mu;
  std::condition_variable ticked;
  std::vector<MeetingLevelTick> ticks;
  LevelsThreadStart start;
  // No deadline and no label are set, so this run ends only by the stop.
  start.inputs.push_back({MeetingTrack::Microphone, std::move(rx)});
  start.emit = [&](const MeetingLevelTick& t) {
    velto_base::sync::LockGuard lock(mu);
    ticks.push_back(t);
    ticked.notify_all();
  };
  (void)tx.send({-10, -20, false});
  auto handle = spawn_meeting_levels_thread(std::move(start));
  // Everything below needs a running worker, so a failed spawn ends the test here.
  ASSERT_TRUE(handle.thread);
  {
    // The first tick, so that the stop comes to a thread that has read the reading.
    velto_base::sync::UniqueLock lock(mu);
    // The predicate also covers a tick that came before the wait began. The 30 seconds are only an
    // upper limit for a slow machine.
    ticked.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(mu) { return !ticks.empty(); });
  }
  // Called with the mutex released: the closing tick takes it in the emit callback, and holding it
  // here would keep the worker from ending.
  stop_meeting_levels_thread(handle);
  velto_base::sync::LockGuard lock(mu);
  // One tick for the single queued reading and one closing tick.
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_TRUE(ticks[0].active);
  EXPECT_FALSE(ticks[1].active);
  EXPECT_FALSE(handle.thread);
}

}  // namespace
}  // namespace velto_app_lib::meeting
