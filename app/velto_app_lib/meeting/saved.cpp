/*
 * Builds a finished meeting from a session report, taking its id, its outcomes and a snapshot for
 * the application; the saved-meeting hook does nothing.
 */
#include "velto_app_lib/meeting/saved.hpp"

#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::meeting {

FinishedMeeting finished_meeting_from(const velto_core::meeting::session::MeetingSessionReport& report) {
  return FinishedMeeting{report.meeting_id, report.outcomes, velto_core::meeting::session::meeting_snapshot_for_app(report)};
}

void on_meeting_saved(shell::App& /*app*/, const FinishedMeeting& /*meeting*/) {}

}  // namespace velto_app_lib::meeting
