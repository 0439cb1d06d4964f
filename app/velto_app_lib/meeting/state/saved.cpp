/*
 * Runs the follow-up work of a saved meeting, with on_meeting_saved driving the steps in a fixed
 * order. No step hands an error back, so a store that cannot be opened or a missing sink does not
 * keep the later steps from running. The notes request comes last and goes through the shared job
 * from notes_job_handle.
 */
#include "velto_app_lib/meeting/state/saved.hpp"

#include <variant>

#include "velto_app_lib/meeting/state/host.hpp"
#include "velto_app_lib/meeting/state/idle_work.hpp"
#include "velto_app_lib/meeting/state/notes_job.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/session.hpp"
#include "velto_core/meeting/store/meeting_store.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::meeting {

namespace {

namespace log = velto_base::logging;
namespace trace = velto_core::trace;
constexpr std::string_view kTarget = "velto_app::meeting";

void store_traces(shell::App& app, const FinishedMeeting& meeting) {
  auto state = app.states().meetings;
  if (!state) return;
  auto store = open_meeting_store(*state, app);
  if (!store) {
    log::warn(kTarget, "the meeting's traces could not be stored; its row keeps no sentence",
              {{"meeting_id", meeting.meeting_id}, {"err", store.error()}});
    return;
  }
  if (auto put = (*store)->put_meeting_traces(meeting.meeting_id, meeting.trace); !put) {
    log::warn(kTarget, "the meeting's trace could not be stored; its row keeps no sentence",
              {{"meeting_id", meeting.meeting_id}, {"error", put.error().text()}});
  }
}

void hand_trace_to_sink(MeetingHost* host, const FinishedMeeting& meeting) {
  // Two levels of absence: an unset optional means there is no live sink and is logged, while a
  // set but null sink is passed over below.
  std::optional<velto_core::telemetry::SharedTraceSink> sink;
  if (host) sink = host->trace_sink();
  if (!sink) {
    log::warn(kTarget, "no live trace sink this session; the meeting's trace reaches no collector", {{"meeting_id", meeting.meeting_id}});
    return;
  }
  if (*sink) (*sink)->record_meeting(meeting.trace);
}

bool ended_by_sleep(const std::vector<trace::MeetingOutcome>& outcomes) {
  // Must come first, since back() on an empty vector is undefined.
  if (outcomes.empty()) return false;
  // Only the last outcome counts: a sleep completion followed by SystemAudioSilent gives false.
  const auto* completed = std::get_if<trace::MeetingOutcome::Completed>(&outcomes.back().value);
  return completed && completed->reason == trace::CompletionReason::SystemSleep;
}

}  // namespace

FinishedMeeting finished_meeting_from(const velto_core::meeting::session::MeetingSessionReport& report) {
  return FinishedMeeting{report.meeting_id, report.outcomes, velto_core::meeting::session::meeting_snapshot_for_app(report)};
}

void on_meeting_saved(shell::App& app, const FinishedMeeting& meeting) {
  store_traces(app, meeting);
  // The temporary host pointer lives until the call returns, so the raw pointer stays valid inside
  // it.
  hand_trace_to_sink(meeting_host(app).get(), meeting);
  // A true ended_by_sleep also proves that outcomes is not empty, which back() below needs.
  if (auto observer = meeting_observer(app); ended_by_sleep(meeting.outcomes) && observer) {
    observer->meeting_notice("Velto: meeting saved", velto_core::meeting::session::meeting_outcome_message(meeting.outcomes.back()),
                             "meeting-sleep");
  }
  auto job = notes_job_handle(app);
  if (!job) {
    log::warn(kTarget, "the meeting notes pass could not be requested", {{"meeting_id", meeting.meeting_id}, {"err", job.error()}});
    return;
  }
  // A refusal is logged as information because it need not be final: a row refused during a
  // recording stays pending, and resume_pending_notes_passes can pick it up later.
  const auto outcome = request_saved_meeting_notes(**job, meeting.meeting_id);
  if (outcome.kind == velto_core::meeting::notes::NotesRequestOutcome::Kind::Requested) {
    log::info(kTarget, "meeting notes pass started", {{"meeting_id", meeting.meeting_id}});
  } else {
    log::info(kTarget, "the meeting notes pass was not started",
              {{"meeting_id", meeting.meeting_id}, {"refused", notes_request_refusal_text(outcome)}});
  }
}

}  // namespace velto_app_lib::meeting
