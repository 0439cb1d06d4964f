#pragma once
// What a watch runs on and counts, without the watch itself: a holder of these (the dictation
// side's services) does not pull in the asynchronous runtime.
#include <atomic>
#include <cstdint>
#include <memory>

namespace velto_base::async {
class Runtime;
}

namespace velto_core::watchdog {

// Blocking stage tasks still running after their watch gave up on them.
using OrphanCounter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline OrphanCounter new_orphan_counter() { return std::make_shared<std::atomic<std::uint64_t>>(0); }

// Subtracts one, never below zero.
void saturating_decrement(std::atomic<std::uint64_t>& counter);

// Where watches get their deadlines; defined with the watch.
class StageTimer;
StageTimer& real_stage_timer();

struct WatchContext {
  velto_base::async::Runtime* runtime;
  StageTimer* timer;
};

}  // namespace velto_core::watchdog
