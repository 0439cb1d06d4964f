#pragma once
// The dictation's own moments of the overlay: the hold key's delayed recording overlay, and
// the chord tracker let go after a dictation ends or fails to start.
#include <cstdint>
#include <memory>

#include "velto_core/dictation/hold_session.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::dictation {

// The hold key's recording overlay: shown after 250 ms unless the tracker has left
// Recording or the hold ended as a discard. A delayed call.
void delayed_recording_overlay(shell::App& app, std::shared_ptr<velto_core::dictation::TrackerRecord> tracker,
                               std::shared_ptr<velto_core::dictation::HoldShared> hold, std::uint64_t session,
                               std::uint64_t started_at_ms, bool hold_trigger);

// Under the tracker's lock: a latched chord goes back to idle.
void release_latched(velto_core::dictation::TrackerRecord& tracker);
// Under the tracker's lock: a recording chord goes back to idle (a refused or failed start).
void release_pressed(velto_core::dictation::TrackerRecord& tracker);

}  // namespace velto_app_lib::dictation
