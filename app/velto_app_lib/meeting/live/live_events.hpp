#pragma once
// The live meeting's interface events and their payloads: "meeting-phase", "meeting-transcript",
// "meeting-speakers", "meeting-ended" and "meeting-start-refused", compact JSON with the keys in
// a fixed order and every key written. An emitter never fails to its caller.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/records/meeting_views.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::meeting::live {

enum class MeetingViewPhase : std::uint8_t { Recording, Paused, Stopping, Repairing, Compressing, Notes, Finalizing, Ended };
std::string_view view_phase_text(MeetingViewPhase phase);

inline constexpr std::string_view kCantHearTheCall = "Can't hear the call";

struct MeetingPhaseEvent {
  std::string meeting_id;
  std::optional<MeetingViewPhase> phase;
  bool live = false;
  std::optional<std::string> banner;
  // The short text of the one warning kind, "system_audio_silent".
  std::optional<std::string> warning;
  std::optional<std::uint64_t> remaining_ms;
  std::uint64_t elapsed_ms = 0;
  std::optional<std::uint8_t> notes_percent;
};

struct MeetingEndedEvent {
  std::string meeting_id;
  std::string banner;
  std::optional<std::string> salvage_transcript;
  bool store_settled = false;
  std::uint64_t duration_ms = 0;
  std::uint64_t utterance_count = 0;
  std::uint64_t gap_count = 0;
  std::vector<std::string> stale_partial_ids;
};

enum class RefusalExit : std::uint8_t { Models, Dismiss };

// Why a meeting start did not go ahead, and the way out the interface offers.
struct MeetingStartRefusal {
  std::string sentence;
  RefusalExit exit = RefusalExit::Dismiss;
  friend bool operator==(const MeetingStartRefusal&, const MeetingStartRefusal&) = default;
};

enum class MeetingRefusalKind : std::uint8_t { Wiping, AnotherMeeting, DictationInFlight, AsrBusy };
std::string_view refusal_kind_name(MeetingRefusalKind kind);
MeetingStartRefusal meeting_refusal_text(MeetingRefusalKind kind);

std::string meeting_phase_json(const MeetingPhaseEvent& event);
std::string meeting_ended_json(const MeetingEndedEvent& event);
std::string meeting_start_refused_json(const MeetingStartRefusal& refusal);
std::string meeting_speakers_json(const records::SpeakerView& view);

void emit_meeting_phase(shell::App& app, const MeetingPhaseEvent& event);
void emit_meeting_transcript(shell::App& app, const records::UtteranceView& row);
void emit_meeting_transcript(shell::App& app, const records::GapView& gap);
void emit_meeting_speakers(shell::App& app, const records::SpeakerView& view);
void emit_meeting_ended(shell::App& app, const MeetingEndedEvent& event);
void emit_meeting_start_refused(shell::App& app, const MeetingStartRefusal& refusal);

}  // namespace velto_app_lib::meeting::live
