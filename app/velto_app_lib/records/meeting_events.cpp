#include "velto_app_lib/records/meeting_events.hpp"

namespace velto_app_lib::records {

std::string_view view_phase_text(MeetingViewPhase phase) {
  switch (phase) {
    case MeetingViewPhase::Recording: return "recording";
    case MeetingViewPhase::Paused: return "paused";
    case MeetingViewPhase::Stopping: return "stopping";
    case MeetingViewPhase::Repairing: return "repairing";
    case MeetingViewPhase::Compressing: return "compressing";
    case MeetingViewPhase::Notes: return "notes";
    case MeetingViewPhase::Finalizing: return "finalizing";
    case MeetingViewPhase::Ended: return "ended";
  }
  return "ended";
}

namespace {

namespace json = velto_base::json;

struct ViewPhaseCodec {
  [[nodiscard]] static json::Result<MeetingViewPhase> read(const json::Value& v) {
    static constexpr std::string_view kNames[] = {"recording", "paused", "stopping", "repairing",
                                                  "compressing", "notes", "finalizing", "ended"};
    auto tag = json::read_variant_tag(v, "enum MeetingViewPhase");
    if (!tag) return std::unexpected(std::move(tag.error()));
    for (std::size_t i = 0; i < std::size(kNames); ++i) {
      if (tag->name == kNames[i]) return static_cast<MeetingViewPhase>(i);
    }
    return std::unexpected(json::unknown_variant(tag->name, kNames, tag->pos));
  }
  static void write(json::Writer& w, MeetingViewPhase p) { w.string(view_phase_text(p)); }
};

struct WarningKindCodec {
  [[nodiscard]] static json::Result<MeetingWarningKind> read(const json::Value& v) {
    static constexpr std::string_view kNames[] = {"system_audio_silent"};
    auto tag = json::read_variant_tag(v, "enum MeetingWarningKind");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (tag->name == kNames[0]) return MeetingWarningKind::SystemAudioSilent;
    return std::unexpected(json::unknown_variant(tag->name, kNames, tag->pos));
  }
  static void write(json::Writer& w, MeetingWarningKind) { w.string("system_audio_silent"); }
};

struct RefusalExitCodec {
  [[nodiscard]] static json::Result<RefusalExit> read(const json::Value& v) {
    static constexpr std::string_view kNames[] = {"models", "dismiss"};
    auto tag = json::read_variant_tag(v, "enum RefusalExit");
    if (!tag) return std::unexpected(std::move(tag.error()));
    if (tag->name == kNames[0]) return RefusalExit::Models;
    if (tag->name == kNames[1]) return RefusalExit::Dismiss;
    return std::unexpected(json::unknown_variant(tag->name, kNames, tag->pos));
  }
  static void write(json::Writer& w, RefusalExit e) { w.string(e == RefusalExit::Models ? "models" : "dismiss"); }
};

struct PhaseOptCodec {
  [[nodiscard]] static json::Result<std::optional<MeetingViewPhase>> read(const json::Value& v) {
    if (v.is_null()) return std::optional<MeetingViewPhase>{};
    auto r = ViewPhaseCodec::read(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<MeetingViewPhase>(*r);
  }
  static void write(json::Writer& w, const std::optional<MeetingViewPhase>& p) {
    if (p) {
      ViewPhaseCodec::write(w, *p);
    } else {
      w.null();
    }
  }
};

constexpr auto kMeetingWarning = json::Fields{json::req<WarningKindCodec>("kind", &MeetingWarning::kind),
                                              json::req("short", &MeetingWarning::short_text)};
constexpr auto kMeetingPhaseEvent = json::Fields{
    json::req("meetingId", &MeetingPhaseEvent::meeting_id),
    json::req<PhaseOptCodec>("phase", &MeetingPhaseEvent::phase),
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
                                                   json::req<RefusalExitCodec>("exit", &MeetingStartRefusal::exit)};

}  // namespace
}  // namespace velto_app_lib::records

#define VELTO_EVENT_RECORD(T) VELTO_JSON_RECORD(velto_app_lib::records::T, "struct " #T, velto_app_lib::records::k##T)
VELTO_EVENT_RECORD(MeetingWarning)
VELTO_EVENT_RECORD(MeetingPhaseEvent)
VELTO_EVENT_RECORD(MeetingEndedEvent)
VELTO_EVENT_RECORD(MeetingStartRefusal)
#undef VELTO_EVENT_RECORD
