/*
 * Defines how the live meeting's events and the start refusal look as JSON. The three enums come
 * first, each with a Codec specialisation listing its spellings, since a specialisation has to be
 * declared before anything makes the compiler instantiate it. The field tables then use those
 * codecs without naming them, and the macro at the end binds each table to its event type.
 */
#include "velto_app_lib/records/meeting_events.hpp"

template <>
struct velto_base::json::Codec<velto_app_lib::records::MeetingViewPhase>
    : velto_base::json::EnumCodec<velto_app_lib::records::MeetingViewPhase> {
  using E = velto_app_lib::records::MeetingViewPhase;
  // interface_type() drops the leading "enum " when it names a type from this text, giving
  // "MeetingViewPhase", so the prefix has to keep exactly this form.
  static constexpr std::string_view expecting = "enum MeetingViewPhase";
  // One row for each of the eight enumerators; a phase added to the enum needs a row here to have
  // a spelling.
  static constexpr velto_base::json::Name<E> names[] = {
      {"recording", E::Recording},     {"paused", E::Paused}, {"stopping", E::Stopping},     {"repairing", E::Repairing},
      {"compressing", E::Compressing}, {"notes", E::Notes},   {"finalizing", E::Finalizing}, {"ended", E::Ended},
  };
};
template <>
struct velto_base::json::Codec<velto_app_lib::records::MeetingWarningKind>
    : velto_base::json::EnumCodec<velto_app_lib::records::MeetingWarningKind> {
  using E = velto_app_lib::records::MeetingWarningKind;
  static constexpr std::string_view expecting = "enum MeetingWarningKind";
  // Spelled with underscores, unlike the camelCase field keys, so the two styles are not
  // interchangeable.
  static constexpr velto_base::json::Name<E> names[] = {{"system_audio_silent", E::SystemAudioSilent}};
};
template <>
struct velto_base::json::Codec<velto_app_lib::records::RefusalExit>
    : velto_base::json::EnumCodec<velto_app_lib::records::RefusalExit> {
  using E = velto_app_lib::records::RefusalExit;
  static constexpr std::string_view expecting = "enum RefusalExit";
  static constexpr velto_base::json::Name<E> names[] = {{"models", E::Models}, {"dismiss", E::Dismiss}};
};

namespace velto_app_lib::records {

namespace {

namespace json = velto_base::json;

// The member is called short_text because `short` is a C++ keyword; the JSON key has no such
// limit.
constexpr auto kMeetingWarning = json::Fields{json::req("kind", &MeetingWarning::kind),
                                              json::req("short", &MeetingWarning::short_text)};
// elapsedMs is a plain count that starts at 0, while phase, banner, warning, remainingMs and
// notesPercent are optionals, so "no value" stays distinct from zero.
constexpr auto kMeetingPhaseEvent = json::Fields{
    json::req("meetingId", &MeetingPhaseEvent::meeting_id),
    json::req("phase", &MeetingPhaseEvent::phase),
    json::req("live", &MeetingPhaseEvent::live),
    json::req("banner", &MeetingPhaseEvent::banner),
    json::req("warning", &MeetingPhaseEvent::warning),
    json::req("remainingMs", &MeetingPhaseEvent::remaining_ms),
    json::req("elapsedMs", &MeetingPhaseEvent::elapsed_ms),
    json::req("notesPercent", &MeetingPhaseEvent::notes_percent),
};
constexpr auto kMeetingEndedEvent = json::Fields{
    json::req("meetingId", &MeetingEndedEvent::meeting_id),
    json::req("banner", &MeetingEndedEvent::banner),
    json::req("salvageTranscript", &MeetingEndedEvent::salvage_transcript),
    json::req("storeSettled", &MeetingEndedEvent::store_settled),
    json::req("durationMs", &MeetingEndedEvent::duration_ms),
    json::req("utteranceCount", &MeetingEndedEvent::utterance_count),
    json::req("gapCount", &MeetingEndedEvent::gap_count),
    json::req("stalePartialIds", &MeetingEndedEvent::stale_partial_ids),
};
constexpr auto kMeetingStartRefusal = json::Fields{json::req("sentence", &MeetingStartRefusal::sentence),
                                                   json::req("exit", &MeetingStartRefusal::exit)};

}  // namespace
}  // namespace velto_app_lib::records

// MeetingWarning expands to the type, the text "struct MeetingWarning" and the table
// kMeetingWarning, so table names have to follow that pattern.
#define VELTO_EVENT_RECORD(T) VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_EVENT_RECORD(MeetingWarning)
VELTO_EVENT_RECORD(MeetingPhaseEvent)
VELTO_EVENT_RECORD(MeetingEndedEvent)
VELTO_EVENT_RECORD(MeetingStartRefusal)
#undef VELTO_EVENT_RECORD
