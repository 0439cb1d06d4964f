#pragma once
// What the whole run shares beside the states: flags read without a lock to refuse work that
// would compete for the audio or the local model (the dictation captures' among them), the
// signal that asks background language-model work to give way, a counter and the lock of the
// updater's file.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>

#include "velto_app_lib/shell/lane.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/activity.hpp"

namespace velto_app_lib::shell {

// A generation counter: background language-model work that watches it gives up when it
// changes.
class LlmPreemption {
 public:
  void signal();
  std::uint64_t generation() const;
  // Waits until the generation differs from `seen`, up to the timeout; true when it did.
  bool wait(std::uint64_t seen, std::chrono::milliseconds timeout) const;

 private:
  mutable velto_base::sync::Mutex mutex_;
  mutable std::condition_variable changed_;
  std::uint64_t generation_ VELTO_GUARDED_BY(mutex_) = 0;
};

struct ProcessState {
  // When this run began (Unix ms), set at start-up: what was done before it was done in an
  // earlier run.
  std::atomic<std::uint64_t> started_unix_ms{0};
  // Set once, when the application exits; background work stops starting new things.
  std::atomic<bool> exiting{false};
  LlmPreemption llm_preemption;
  // The dictation captures: one in flight, or stuck. A capture's thread keeps it alive.
  std::shared_ptr<velto_core::capture::CaptureActivity> capture = std::make_shared<velto_core::capture::CaptureActivity>();
  // Non-zero while a meeting session's thread runs.
  std::atomic<std::uint32_t> meeting_session_active{0};
  // Dictation notices the desktop failed to show since launch ("notificationEmitFailures").
  std::atomic<std::uint64_t> failed_notices{0};
  // The desktop's notices, shown in the order they were posted: a warning before the notice of
  // the meeting that ended after it.
  OrderedLane notices{"notice"};
  // One reader or writer of updater-state.json at a time.
  velto_base::sync::Mutex updater_state_lock;
  // Set while an update downloads and installs; a second install is refused meanwhile.
  std::atomic<bool> update_installing{false};
  // Held while the update folders change: the start's sweep of leftovers and an install take
  // turns, so an install asked for during the sweep waits for it instead of being refused.
  velto_base::sync::Mutex update_folders;
  // Set when an installed update asks for the program to start again once it has exited.
  std::atomic<bool> restart_after_exit{false};
  // Set once remove-all-data has wiped the user's data: nothing of the program's is written
  // again before it quits (the window's frame, the updater's file).
  std::atomic<bool> data_removed{false};
  // Set when this run is a new version that has not yet said it started: the previous version
  // stays beside the program's folder until then.
  std::atomic<bool> update_on_trial{false};
};

}  // namespace velto_app_lib::shell
