#pragma once
// The live meeting's interface events as the pages read them: "meeting-phase" (also sent by the
// notes job), "meeting-ended" and "meeting-start-refused".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_app_lib::records {

enum class MeetingViewPhase : std::uint8_t { Recording, Paused, Stopping, Repairing, Compressing, Notes, Finalizing, Ended };

enum class MeetingWarningKind : std::uint8_t { SystemAudioSilent };
struct MeetingWarning {
  MeetingWarningKind kind = MeetingWarningKind::SystemAudioSilent;
  std::string short_text;
  friend bool operator==(const MeetingWarning&, const MeetingWarning&) = default;
};

struct MeetingPhaseEvent {
  std::string meeting_id;
  std::optional<MeetingViewPhase> phase;
  bool live = false;
  std::optional<std::string> banner;
  std::optional<MeetingWarning> warning;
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

}  // namespace velto_app_lib::records

VELTO_JSON_CODEC(velto_app_lib::records::MeetingWarning);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingPhaseEvent);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingEndedEvent);
VELTO_JSON_CODEC(velto_app_lib::records::MeetingStartRefusal);
