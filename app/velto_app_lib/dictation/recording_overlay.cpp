/*
 * Shows the recording overlay shortly after a hold begins if that hold still stands, and moves the
 * chord tracker on when a dictation ends or fails to start. The delayed call reads the tracker and
 * the hold under their own locks, one after the other and never nested. The release functions
 * change the same tracker under its lock.
 */
#include "velto_app_lib/dictation/recording_overlay.hpp"

#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::dictation {

void delayed_recording_overlay(shell::App& app, std::shared_ptr<velto_core::dictation::TrackerRecord> tracker,
                               std::shared_ptr<velto_core::dictation::HoldShared> hold, std::uint64_t session,
                               std::uint64_t started_at_ms, bool hold_trigger) {
  auto epoch = overlay::overlay_epoch(app);
  overlay::after_delay(app, "recording overlay", std::chrono::milliseconds(250), [&app, tracker, hold, session, started_at_ms,
                                                                         hold_trigger, epoch] {
    if (!epoch->enter()) return;
    // Pairs every successful enter() with a leave(), whichever way the call ends.
    struct Leave {
      overlay::OverlayEpoch& e;
      ~Leave() { e.leave(); }
    } leave{*epoch};
    bool recording = false;
    {
      velto_base::sync::LockGuard lock(tracker->mu);
      recording = tracker->tracker.phase == velto_core::dictation::ChordPhase::Capturing;
    }
    bool discarded = false;
    {
      velto_base::sync::LockGuard lock(hold->mu);
      // A verdict counts only for its own session: a discard left from session 4 does not hide the
      // overlay of session 5.
      discarded = hold->verdict_epoch == session && hold->verdict == velto_core::dictation::Verdict::Discard;
    }
    if (recording && !discarded) {
      overlay::show_dictation_overlay(app, overlay::DictationStatePayload::recording(started_at_ms, hold_trigger));
    }
  });
}

void release_latched(velto_core::dictation::TrackerRecord& tracker) {
  velto_base::sync::LockGuard lock(tracker.mu);
  velto_core::dictation::chord_tracker_finish_stopping(tracker.tracker);
}

void release_pressed(velto_core::dictation::TrackerRecord& tracker) {
  velto_base::sync::LockGuard lock(tracker.mu);
  velto_core::dictation::chord_tracker_abandon_capture(tracker.tracker);
}

}  // namespace velto_app_lib::dictation
