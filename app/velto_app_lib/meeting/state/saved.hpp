#pragma once
// What the app does with a meeting once it is saved: its traces into the store, the trace to
// telemetry, the sleep notice, and the notes request. Used by the live meeting's end and by
// the recovery of unfinished meetings.
#include <string>
#include <vector>

#include "velto_core/meeting/session/types.hpp"
#include "velto_core/trace/meeting_trace.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting {

struct FinishedMeeting {
  std::string meeting_id;
  std::vector<velto_core::trace::MeetingOutcome> outcomes;  // in recorded order; the last decides
  velto_core::trace::MeetingTrace trace;
};

FinishedMeeting finished_meeting_from(const velto_core::meeting::session::MeetingSessionReport& report);

// Blocking; every step fails open and logs.
void on_meeting_saved(shell::App& app, const FinishedMeeting& meeting);

}  // namespace velto_app_lib::meeting
