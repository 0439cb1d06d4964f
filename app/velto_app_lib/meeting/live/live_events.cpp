#include "velto_app_lib/meeting/live/live_events.hpp"

#include "velto_app_lib/shell/app.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::meeting::live {

namespace {

namespace json = velto_base::json;

void optional_text(json::Writer& w, std::string_view key, const std::optional<std::string>& v) {
  w.key(key);
  if (v) {
    w.string(*v);
  } else {
    w.null();
  }
}

template <class N>
void optional_number(json::Writer& w, std::string_view key, const std::optional<N>& v) {
  w.key(key);
  if (v) {
    w.unsigned_number(*v);
  } else {
    w.null();
  }
}

std::string finished(json::Writer&& w) { return std::move(w).finish().value_or("null"); }

void emit_text(shell::App& app, std::string_view event, std::string_view payload) {
  auto sent = app.shell().emit(event, payload);
  if (!sent) {
    velto_base::logging::warn("velto_app::meeting", "failed to emit a meeting event",
                              {{"source", "meeting/events"}, {"event", event}, {"err", sent.error()}});
  }
}

}  // namespace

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

std::string_view refusal_kind_name(MeetingRefusalKind kind) {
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
  return {"Transcription is busy. Try again in a moment.", RefusalExit::Dismiss};
}

std::string meeting_phase_json(const MeetingPhaseEvent& e) {
  json::Writer w;
  w.begin_object();
  w.key("meetingId");
  w.string(e.meeting_id);
  w.key("phase");
  if (e.phase) {
    w.string(view_phase_text(*e.phase));
  } else {
    w.null();
  }
  w.key("live");
  w.boolean(e.live);
  optional_text(w, "banner", e.banner);
  w.key("warning");
  if (e.warning) {
    w.begin_object();
    w.key("kind");
    w.string("system_audio_silent");
    w.key("short");
    w.string(*e.warning);
    w.end_object();
  } else {
    w.null();
  }
  optional_number(w, "remainingMs", e.remaining_ms);
  w.key("elapsedMs");
  w.unsigned_number(e.elapsed_ms);
  optional_number(w, "notesPercent", e.notes_percent);
  w.end_object();
  return finished(std::move(w));
}

std::string meeting_ended_json(const MeetingEndedEvent& e) {
  json::Writer w;
  w.begin_object();
  w.key("meetingId");
  w.string(e.meeting_id);
  w.key("banner");
  w.string(e.banner);
  optional_text(w, "salvageTranscript", e.salvage_transcript);
  w.key("storeSettled");
  w.boolean(e.store_settled);
  w.key("durationMs");
  w.unsigned_number(e.duration_ms);
  w.key("utteranceCount");
  w.unsigned_number(e.utterance_count);
  w.key("gapCount");
  w.unsigned_number(e.gap_count);
  w.key("stalePartialIds");
  w.begin_array();
  for (const auto& id : e.stale_partial_ids) w.string(id);
  w.end_array();
  w.end_object();
  return finished(std::move(w));
}

std::string meeting_start_refused_json(const MeetingStartRefusal& r) {
  json::Writer w;
  w.begin_object();
  w.key("sentence");
  w.string(r.sentence);
  w.key("exit");
  w.string(r.exit == RefusalExit::Models ? "models" : "dismiss");
  w.end_object();
  return finished(std::move(w));
}

std::string meeting_speakers_json(const records::SpeakerView& view) { return json::to_text(view).value_or("null"); }

void emit_meeting_phase(shell::App& app, const MeetingPhaseEvent& event) { emit_text(app, "meeting-phase", meeting_phase_json(event)); }
void emit_meeting_transcript(shell::App& app, const records::UtteranceView& row) {
  emit_text(app, "meeting-transcript", records::meeting_transcript_payload(row));
}
void emit_meeting_transcript(shell::App& app, const records::GapView& gap) {
  emit_text(app, "meeting-transcript", records::meeting_transcript_payload(gap));
}
void emit_meeting_speakers(shell::App& app, const records::SpeakerView& view) {
  auto text = json::to_text(view);
  if (!text) {
    velto_base::logging::warn("velto_app::meeting", "failed to emit a meeting event",
                              {{"source", "meeting/events"}, {"event", "meeting-speakers"}, {"err", text.error()}});
    return;
  }
  emit_text(app, "meeting-speakers", *text);
}
void emit_meeting_ended(shell::App& app, const MeetingEndedEvent& event) { emit_text(app, "meeting-ended", meeting_ended_json(event)); }
void emit_meeting_start_refused(shell::App& app, const MeetingStartRefusal& refusal) {
  emit_text(app, "meeting-start-refused", meeting_start_refused_json(refusal));
}

}  // namespace velto_app_lib::meeting::live
