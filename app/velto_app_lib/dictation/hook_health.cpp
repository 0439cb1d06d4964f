/*
 * Keeps count of what the hold-to-talk hook sees and turns the counts into log lines. Event
 * handling adds to shared atomic counters, and a heartbeat loop empties them once per period and
 * writes a line when the figures changed. The same tick refills the budget that caps the
 * filtered-event lines. The counters are taken one by one with no common lock, so an event handled
 * during a tick can have its counts split between two intervals.
 */
#include "velto_app_lib/dictation/hook_health.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_app_lib/dictation/log_target.hpp"

namespace velto_app_lib::dictation {
namespace {
constexpr std::uint64_t kFilteredLinesPerInterval = 5;

std::uint64_t ns_since(velto_base::clock::MonoTime base, velto_base::clock::MonoTime now) {
  // A negative difference cast to unsigned would become a huge number, so a time at or before the
  // base counts as 0.
  if (now <= base) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - base).count());
}
}  // namespace

HookHealthCounters& hook_health_counters() {
  // Never freed: the hook thread of a binding that was let go may still count into it.
  static auto* counters = new HookHealthCounters(velto_base::clock::real_clock().monotonic());
  return *counters;
}

std::string_view hold_key_log_name(velto_core::dictation::HoldToTalkKey key) {
  using velto_core::dictation::HoldToTalkKey;
  switch (key) {
    case HoldToTalkKey::Fn: return "Fn";
    case HoldToTalkKey::RightCtrl: return "RightCtrl";
    case HoldToTalkKey::RightAlt: return "RightAlt";
    case HoldToTalkKey::NumpadEnter: return "NumpadEnter";
  }
  return "Fn";
}

void record_callback_time(HookHealthCounters& counters, std::chrono::nanoseconds took) {
  const auto ns = static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count()));
  std::uint64_t seen = counters.max_callback_ns.load();
  // A failed exchange reloads seen, so the loop ends once ns is stored or a value at least as
  // large is already there. With 900 stored and ns at 1200, 1200 is written; if 1500 gets in
  // first, it stays.
  while (ns > seen && !counters.max_callback_ns.compare_exchange_weak(seen, ns)) {
  }
}

void log_filtered_raw_event(HookHealthCounters& counters, std::string_view filter,
                            const velto_platform::hotkeys::RawKeyEvent& event) {
  // fetch_add returns the value before the add: calls that see 0 to 4 write their line, and the
  // sixth sees 5 and returns.
  if (counters.filtered_budget.fetch_add(1) >= kFilteredLinesPerInterval) return;
  velto_base::logging::info(
      kTarget, "hold-to-talk hook filtered a raw event",
      {{"filter", filter}, {"direction", event.kind == velto_platform::hotkeys::KeyEdgeKind::Pressed ? "down" : "up"}});
}

void log_trigger_edge(HookHealthCounters& counters, velto_core::dictation::HoldToTalkKey key, std::string_view direction,
                      bool consumed, velto_core::dictation::HoldDisposition resolution) {
  if (resolution == velto_core::dictation::HoldDisposition::AutorepeatDown) return;
  counters.trigger_edges.fetch_add(1);
  velto_base::logging::info(kTarget, "hold-to-talk trigger edge",
                            {{"hold_to_talk_key", hold_key_log_name(key)},
                             {"direction", direction},
                             {"consumed", consumed},
                             {"resolution", velto_core::dictation::hold_disposition_label(resolution)}});
}

HeartbeatReporter::HeartbeatReporter(HookHealthCounters& counters, velto_core::dictation::HoldToTalkKey key,
                                     const velto_base::clock::Clock& clock)
    : counters_(&counters), key_(key), clock_(&clock) {}

std::optional<HeartbeatFigures> HeartbeatReporter::tick() {
  HookHealthCounters& c = *counters_;
  HeartbeatFigures f;
  // exchange reads and zeroes in one step, so an increment that lands around it is kept for the
  // next tick instead of lost.
  f.key_events = c.key_events.exchange(0);
  f.trigger_edges = c.trigger_edges.exchange(0);
  f.injected = c.injected.exchange(0);
  f.own_replay = c.own_replay.exchange(0);
  f.foreign_key = c.foreign_key.exchange(0);
  f.numpad_no_extended = c.numpad_no_extended.exchange(0);
  c.filtered_budget.store(0);
  f.max_callback_us = c.max_callback_ns.exchange(0) / 1000;
  const std::uint64_t now_ns = ns_since(c.base, clock_->monotonic());
  const std::uint64_t before = c.last_report_ns.exchange(now_ns);
  // Whole seconds, rounded down, so 59.9 s gives 59. The first tick measures from base, because
  // last_report_ns starts at 0.
  f.interval_s = (now_ns > before ? now_ns - before : 0) / 1'000'000'000;

  bool write = !previous_.has_value();
  if (previous_) {
    HeartbeatFigures a = f;
    HeartbeatFigures b = *previous_;
    // The interval can vary through timing alone, so it is left out of the comparison.
    a.interval_s = b.interval_s = 0;
    write = a != b;
  }
  // Stored even when no line is written, so each tick is compared with the one just before it.
  // Three ticks with 5, 5 and 0 key events, all else equal, write, skip and write.
  previous_ = f;
  if (!write) return std::nullopt;
  velto_base::logging::info(kTarget, "hold-to-talk hook heartbeat",
                            {{"key_events", f.key_events},
                             {"trigger_edges", f.trigger_edges},
                             {"injected", f.injected},
                             {"own_replay", f.own_replay},
                             {"foreign_key", f.foreign_key},
                             {"numpad_no_extended", f.numpad_no_extended},
                             {"max_callback_us", f.max_callback_us},
                             {"interval_s", f.interval_s},
                             {"hold_to_talk_key", hold_key_log_name(key_)}});
  return f;
}

void hold_to_talk_heartbeat(velto_base::thread::Receiver<HeartbeatStop> stop, HookHealthCounters& counters,
                            velto_core::dictation::HoldToTalkKey key, std::chrono::nanoseconds period) {
  HeartbeatReporter reporter(counters, key);
  for (;;) {
    HeartbeatStop msg;
    // The wait doubles as the period timer: a timeout means a tick is due, while a message or a
    // closed channel ends the loop without waiting out the period. There is no final tick, so
    // counts since the last one stay in the counters.
    if (velto_base::thread::recv_within(stop, period, msg) != velto_base::thread::RecvStatus::Timeout) return;
    (void)reporter.tick();
  }
}

}  // namespace velto_app_lib::dictation
