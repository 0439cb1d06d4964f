#pragma once
// The live meeting's interface events and their payloads: "meeting-phase", "meeting-transcript",
// "meeting-speakers", "meeting-ended" and "meeting-start-refused", compact JSON with the keys in
// a fixed order and every key written. An emitter never fails to its caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/meeting_events.hpp"
#include "velto_app_lib/records/meeting_views.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting::live {

using records::MeetingEndedEvent;
using records::MeetingPhaseEvent;
using records::MeetingStartRefusal;
using records::MeetingViewPhase;
using records::MeetingWarning;
using records::MeetingWarningKind;
using records::RefusalExit;

inline constexpr std::string_view kCantHearTheCall = "Can't hear the call";

enum class MeetingRefusalKind : std::uint8_t { Wiping, AnotherMeeting, DictationInFlight, AsrBusy };
std::string_view refusal_kind_name(MeetingRefusalKind kind);
MeetingStartRefusal meeting_refusal_text(MeetingRefusalKind kind);

// The refusal as the start command's failure: the record's JSON text, which the shell
// carries as the failure value.
std::string meeting_start_refused_json(const MeetingStartRefusal& refusal);

void emit_meeting_phase(shell::App& app, const MeetingPhaseEvent& event);
void emit_meeting_transcript(shell::App& app, const records::UtteranceView& row);
void emit_meeting_transcript(shell::App& app, const records::GapView& gap);
void emit_meeting_speakers(shell::App& app, const records::SpeakerView& view);
void emit_meeting_ended(shell::App& app, const MeetingEndedEvent& event);
void emit_meeting_start_refused(shell::App& app, const MeetingStartRefusal& refusal);

}  // namespace velto_app_lib::meeting::live
