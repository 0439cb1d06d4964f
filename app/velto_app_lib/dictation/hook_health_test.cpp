/*
 * Checks the hold-to-talk hook's health figures: counters that key events raise, a reporter that
 * empties them into a heartbeat line, and helpers that log single events. Each test feeds one
 * HookHealthCounters by hand and compares the counts with the lines a CaptureSink caught. Where
 * minutes must pass, a manual clock is advanced; only the last test runs a real thread.
 */
#include "velto_app_lib/dictation/hook_health.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/thread/thread.hpp"

namespace velto_app_lib::dictation {
namespace {

namespace hk = velto_platform::hotkeys;
namespace core = velto_core::dictation;
using namespace std::chrono_literals;

TEST(HookHealth, HeartbeatWritesTheFirstLineAndThenOnlyChanges) {
  velto_base::logging::CaptureSink logs;
  velto_base::clock::ManualClock clock;
  HookHealthCounters c(clock.monotonic());
  HeartbeatReporter beat(c, core::HoldToTalkKey::NumpadEnter, clock);

  c.key_events += 12;
  c.trigger_edges += 2;
  c.injected += 3;
  // The longest callback is kept and cut to whole microseconds: 2500 ns followed by 900 ns is
  // reported as 2.
  record_callback_time(c, 2500ns);
  record_callback_time(c, 900ns);
  clock.advance(60s);
  auto first = beat.tick();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (HeartbeatFigures{12, 2, 3, 0, 0, 0, 2, 60}));
  // Every counter was emptied by the taking.
  EXPECT_EQ(c.key_events.load() + c.trigger_edges.load() + c.injected.load() + c.max_callback_ns.load(), 0u);

  clock.advance(60s);
  auto quiet = beat.tick();  // all counts 0 after a minute with counts: written once
  ASSERT_TRUE(quiet);
  EXPECT_EQ(*quiet, (HeartbeatFigures{0, 0, 0, 0, 0, 0, 0, 60}));
  for (int i = 0; i < 60; ++i) {
    clock.advance(60s);
    EXPECT_FALSE(beat.tick());  // an idle hour stays silent
  }
  c.foreign_key += 1;
  clock.advance(60s);
  auto busy = beat.tick();
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->foreign_key, 1u);
  const auto lines = logs.find("hold-to-talk hook heartbeat");
  // The first counts, the single change to zeros and the foreign key make three lines; the 60 idle
  // ticks added none.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].field("hold_to_talk_key"), "NumpadEnter");
  EXPECT_EQ(lines[0].field("interval_s"), "60");
  // Eight heartbeat figures and the key's name.
  EXPECT_EQ(lines[0].fields.size(), 9u);
}

TEST(HookHealth, FilteredLinesAreCappedPerIntervalAndNameNoKey) {
  velto_base::logging::CaptureSink logs;
  velto_base::clock::ManualClock clock;
  HookHealthCounters c(clock.monotonic());
  HeartbeatReporter beat(c, core::HoldToTalkKey::RightCtrl, clock);
  const hk::RawKeyEvent typed{hk::KeyCode::KeyP, hk::KeyEdgeKind::Pressed, hk::KeyOrigin::Injected, false, {}};
  // Eight events against a cap of five leave five lines. The tick below renews the allowance
  // although the clock has not moved, so the second eight bring the total to ten.
  for (int i = 0; i < 8; ++i) log_filtered_raw_event(c, "injected", typed);
  EXPECT_EQ(logs.find("hold-to-talk hook filtered a raw event").size(), 5u);
  (void)beat.tick();
  for (int i = 0; i < 8; ++i) log_filtered_raw_event(c, "injected", typed);
  const auto lines = logs.find("hold-to-talk hook filtered a raw event");
  EXPECT_EQ(lines.size(), 10u);
  for (const auto& l : lines) {
    for (const auto& f : l.fields) EXPECT_EQ(f.value.find("KeyP"), std::string::npos);
  }
}

TEST(HookHealth, AutorepeatDownsAreNeitherCountedNorWritten) {
  velto_base::logging::CaptureSink logs;
  HookHealthCounters c(velto_base::clock::real_clock().monotonic());
  // Both calls pass consumed as true, so that flag cannot be what keeps this event out of the
  // counter and the log.
  log_trigger_edge(c, core::HoldToTalkKey::NumpadEnter, "down", true, core::HoldDisposition::AutorepeatDown);
  EXPECT_EQ(c.trigger_edges.load(), 0u);
  log_trigger_edge(c, core::HoldToTalkKey::NumpadEnter, "up", true, core::HoldDisposition::Tap);
  EXPECT_EQ(c.trigger_edges.load(), 1u);
  const auto lines = logs.find("hold-to-talk trigger edge");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].field("resolution"), "tap");
  EXPECT_EQ(lines[0].field("consumed"), "true");
}

TEST(HookHealth, HeartbeatThreadEndsAtOnceOnStop) {
  velto_base::logging::CaptureSink logs;
  HookHealthCounters c(velto_base::clock::real_clock().monotonic());
  auto [tx, rx] = velto_base::thread::make_channel<HeartbeatStop>();
  // Held through a pointer because captures are const inside a lambda that is not mutable, and the
  // receiver has to be moved out of it.
  auto shared_rx = std::make_shared<velto_base::thread::Receiver<HeartbeatStop>>(std::move(rx));
  auto t = velto_base::thread::spawn("velto-hotkey-hold-to-talk-heartbeat", [shared_rx, &c] {
    hold_to_talk_heartbeat(std::move(*shared_rx), c, core::HoldToTalkKey::RightAlt, std::chrono::hours(1));
  });
  ASSERT_TRUE(t);
  // With an interval of one hour, a join within ten seconds shows that the stop message ends the
  // wait.
  ASSERT_EQ(tx.try_send(HeartbeatStop{}), velto_base::thread::TrySend::Sent);
  ASSERT_TRUE(t->join_for(10s));
  EXPECT_FALSE(logs.contains("hold-to-talk hook heartbeat"));
}

}  // namespace
}  // namespace velto_app_lib::dictation
