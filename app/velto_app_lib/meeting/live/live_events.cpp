/*
 * Sends the live meeting's events to the pages and words the refusals of a start. Every emitter
 * goes through one helper that logs a failed send and returns nothing, so a lost event can't stop
 * the meeting work that raised it. Utterances and gaps travel under the same event, each wrapped
 * in a record that tells them apart. The refusal functions are plain lookups that need no app.
 */
#include "velto_app_lib/meeting/live/live_events.hpp"

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace json = velto_base::json;

// P is deduced from the event and from the payload, so a payload of another type than the event
// declares doesn't compile.
template <class P>
void emit_or_log(shell::App& app, const shell::Event<P>& event, const P& payload) {
  if (auto sent = shell::emit(app, event, payload); !sent) {
    velto_base::logging::warn("velto_app::meeting", "failed to emit a meeting event",
                              {{"source", "meeting/events"}, {"event", event.name}, {"err", sent.error()}});
  }
}

}  // namespace

std::string_view refusal_kind_name(MeetingRefusalKind kind) {
  // Without a default label the compiler can warn when a new kind has no case. The return below
  // the switch serves a value outside the enum.
  switch (kind) {
    case MeetingRefusalKind::Wiping: return "Wiping";
    case MeetingRefusalKind::AnotherMeeting: return "AnotherMeeting";
    case MeetingRefusalKind::DictationInFlight: return "DictationInFlight";
    case MeetingRefusalKind::AsrBusy: return "AsrBusy";
  }
  return "AsrBusy";
}

MeetingStartRefusal meeting_refusal_text(MeetingRefusalKind kind) {
  switch (kind) {
    case MeetingRefusalKind::Wiping: return {"Velto is removing your data. Try again when it has finished.", RefusalExit::Dismiss};
    case MeetingRefusalKind::AnotherMeeting: return {"A meeting is already being recorded.", RefusalExit::Dismiss};
    case MeetingRefusalKind::DictationInFlight: return {"A dictation is in progress. Try again in a moment.", RefusalExit::Dismiss};
    case MeetingRefusalKind::AsrBusy: return {"Transcription is busy. Try again in a moment.", RefusalExit::Dismiss};
  }
  // Matches the fallback of refusal_kind_name, so that a value outside the enum gets the name and
  // the sentence of the same kind.
  return {"Transcription is busy. Try again in a moment.", RefusalExit::Dismiss};
}

// If the record can't be written as JSON, the caller still gets valid JSON text, the literal null.
std::string meeting_start_refused_json(const MeetingStartRefusal& r) { return json::to_text(r).value_or("null"); }

void emit_meeting_phase(shell::App& app, const MeetingPhaseEvent& event) {
  emit_or_log(app, shell::events::kMeetingPhase, event);
}
void emit_meeting_transcript(shell::App& app, const records::UtteranceView& row) {
  emit_or_log(app, shell::events::kMeetingTranscript, records::MeetingTranscriptEvent::of(row));
}
void emit_meeting_transcript(shell::App& app, const records::GapView& gap) {
  emit_or_log(app, shell::events::kMeetingTranscript, records::MeetingTranscriptEvent::of(gap));
}
void emit_meeting_speakers(shell::App& app, const records::SpeakerView& view) {
  emit_or_log(app, shell::events::kMeetingSpeakers, view);
}
void emit_meeting_ended(shell::App& app, const MeetingEndedEvent& event) {
  emit_or_log(app, shell::events::kMeetingEnded, event);
}
void emit_meeting_start_refused(shell::App& app, const MeetingStartRefusal& refusal) {
  emit_or_log(app, shell::events::kMeetingStartRefused, refusal);
}

}  // namespace velto_app_lib::meeting::live

