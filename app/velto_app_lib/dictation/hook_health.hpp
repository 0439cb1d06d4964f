#pragma once
// Health of the hold-to-talk hook: process-wide counters of what it sees, a few capped
// diagnostic lines and a heartbeat that reports the last minute's figures when they changed.
// No line ever names a key other than the hold key itself.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "velto_base/clock/clock.hpp"
#include "velto_base/thread/channel.hpp"
#include "velto_core/dictation/hold_session.hpp"
#include "velto_platform/hotkeys/key_hooks.hpp"

namespace velto_app_lib::dictation {

struct HookHealthCounters {
  explicit HookHealthCounters(velto_base::clock::MonoTime created) : base(created) {}
  std::atomic<std::uint64_t> key_events{0};
  std::atomic<std::uint64_t> trigger_edges{0};
  std::atomic<std::uint64_t> injected{0};
  std::atomic<std::uint64_t> own_replay{0};
  std::atomic<std::uint64_t> foreign_key{0};
  std::atomic<std::uint64_t> numpad_no_extended{0};
  std::atomic<std::uint64_t> filtered_budget{0};
  std::atomic<std::uint64_t> max_callback_ns{0};
  std::atomic<std::uint64_t> last_report_ns{0};
  const velto_base::clock::MonoTime base;
};

// The record of the process, made on first use and kept to the end.
HookHealthCounters& hook_health_counters();

// The hold key as log lines name it: "Fn", "RightCtrl", "RightAlt", "NumpadEnter".
std::string_view hold_key_log_name(velto_core::dictation::HoldToTalkKey key);

// Folds one run of the hook's event handling into the interval's longest run.
void record_callback_time(HookHealthCounters& counters, std::chrono::nanoseconds took);

// At most five lines per heartbeat interval; an attempt over the cap still uses budget. The
// filter is "own_replay", "injected" or "numpad_no_extended"; the key is never named.
void log_filtered_raw_event(HookHealthCounters& counters, std::string_view filter,
                            const velto_platform::hotkeys::RawKeyEvent& event);

// One hold-key edge with the resolution the source gave it; auto-repeat downs are neither
// counted nor written.
void log_trigger_edge(HookHealthCounters& counters, velto_core::dictation::HoldToTalkKey key, std::string_view direction,
                      bool consumed, velto_core::dictation::HoldDisposition resolution);

struct HeartbeatFigures {
  std::uint64_t key_events = 0;
  std::uint64_t trigger_edges = 0;
  std::uint64_t injected = 0;
  std::uint64_t own_replay = 0;
  std::uint64_t foreign_key = 0;
  std::uint64_t numpad_no_extended = 0;
  std::uint64_t max_callback_us = 0;
  std::uint64_t interval_s = 0;
  friend bool operator==(const HeartbeatFigures&, const HeartbeatFigures&) = default;
};

// One heartbeat's bookkeeping: takes the figures and decides whether the line is written.
class HeartbeatReporter {
 public:
  HeartbeatReporter(HookHealthCounters& counters, velto_core::dictation::HoldToTalkKey key,
                    const velto_base::clock::Clock& clock = velto_base::clock::real_clock());
  // Takes and empties the counters; writes the line and returns its figures the first time
  // and whenever a figure other than interval_s changed since the previous taking.
  std::optional<HeartbeatFigures> tick();

 private:
  HookHealthCounters* counters_;
  velto_core::dictation::HoldToTalkKey key_;
  const velto_base::clock::Clock* clock_;
  std::optional<HeartbeatFigures> previous_;
};

struct HeartbeatStop {};

// Body of "velto-hotkey-hold-to-talk-heartbeat": a tick every `period` until a stop message
// arrives or the sender is dropped.
void hold_to_talk_heartbeat(velto_base::thread::Receiver<HeartbeatStop> stop, HookHealthCounters& counters,
                            velto_core::dictation::HoldToTalkKey key,
                            std::chrono::nanoseconds period = std::chrono::seconds(60));

}  // namespace velto_app_lib::dictation
