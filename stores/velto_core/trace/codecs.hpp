/*
 * Declares how each trace value set and record is turned into JSON and back, so that a record of
 * another module can hold one as a member. The value sets share one shape, stamped out by a local
 * macro, and the records use the JSON library's own macro. These are explicit specializations of
 * Codec, so a source file must see them before it first reads or writes such a type.
 */
#pragma once
// The JSON codecs of the trace records and value sets, for records of other modules that hold
// them (history entries, the meeting store's rows, crash records, repro bundles).
#include "velto_base/json/codec.hpp"
#include "velto_core/trace/dictation_trace.hpp"
#include "velto_core/trace/meeting_state.hpp"
#include "velto_core/trace/meeting_trace.hpp"
#include "velto_core/trace/notes_report.hpp"
#include "velto_core/trace/values.hpp"

// A value set is read as its exact name, as a string or as a one-member object whose value is
// null; null, numbers and other shapes are "expected value", another name lists every name.
#define VELTO_TRACE_VALUE_CODEC(E)                                             \
  template <>                                                                  \
  struct velto_base::json::Codec<E> {                                          \
    [[nodiscard]] static velto_base::json::Result<E> read(const velto_base::json::Value& v); \
    static void write(velto_base::json::Writer& w, E e);                       \
  }

// The macro leaves off the closing semicolon, so each use supplies it. As a value set refuses
// null, an absent optional value has to be handled by the record that holds it, not by these
// codecs. A new value set needs a line here as well as definitions of both functions.
VELTO_TRACE_VALUE_CODEC(velto_core::trace::DictationOutcome);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::AsrStrategy);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::AsrFallbackReason);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::DictationTrigger);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::AutoStopCause);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::ClipboardFallbackCause);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::VadDecision);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::LocalProfileLevel);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::Capability);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::MeetingPhase);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::MeetingTrack);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::CompletionReason);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::MeetingStartSource);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::NotesState);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::NotesBackend);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::AsrEngineMode);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::AsrFallbackCause);
VELTO_TRACE_VALUE_CODEC(velto_core::trace::EchoBypass);
#undef VELTO_TRACE_VALUE_CODEC

// The records of one dictation, from its parts to DictationTrace, which holds them. Their codecs
// are defined in dictation_trace.cpp, next to the field tables.
VELTO_JSON_CODEC(velto_core::trace::MachineInfo);
VELTO_JSON_CODEC(velto_core::trace::ModelPlacement);
VELTO_JSON_CODEC(velto_core::trace::EngineInfo);
// Not an object in JSON but a single string, "mic" or "replay:" followed by a corpus id.
VELTO_JSON_CODEC(velto_core::trace::AudioSource);
VELTO_JSON_CODEC(velto_core::trace::AudioInfo);
VELTO_JSON_CODEC(velto_core::trace::CaptureBreakdownMs);
VELTO_JSON_CODEC(velto_core::trace::TimingsMs);
VELTO_JSON_CODEC(velto_core::trace::QualityInfo);
VELTO_JSON_CODEC(velto_core::trace::NormalizeInfo);
VELTO_JSON_CODEC(velto_core::trace::MergeDecisionCounts);
VELTO_JSON_CODEC(velto_core::trace::CleanupAttemptCost);
VELTO_JSON_CODEC(velto_core::trace::CostInfo);
// Reading this one changes it: the error text has its paths redacted on the way in, so a value
// read back may differ from the stored text.
VELTO_JSON_CODEC(velto_core::trace::StageFailureReportWire);
VELTO_JSON_CODEC(velto_core::trace::DictationTrace);

// The records of a meeting's trace.
VELTO_JSON_CODEC(velto_core::trace::PhaseResources);
VELTO_JSON_CODEC(velto_core::trace::PostStopPassTiming);
VELTO_JSON_CODEC(velto_core::trace::ResourceMark);
VELTO_JSON_CODEC(velto_core::trace::TrackAsrStats);
VELTO_JSON_CODEC(velto_core::trace::SpeakerLaneCounts);
VELTO_JSON_CODEC(velto_core::trace::CaptureStageCost);
VELTO_JSON_CODEC(velto_core::trace::EchoLag);
VELTO_JSON_CODEC(velto_core::trace::EchoStageTrace);
VELTO_JSON_CODEC(velto_core::trace::InterruptReason);
VELTO_JSON_CODEC(velto_core::trace::MeetingOutcome);
VELTO_JSON_CODEC(velto_core::trace::AsrEngineFallback);
VELTO_JSON_CODEC(velto_core::trace::AsrEngineReport);
VELTO_JSON_CODEC(velto_core::trace::MeetingTrace);

// The notes report and the meeting's state.
VELTO_JSON_CODEC(velto_core::trace::NotesRoute);
VELTO_JSON_CODEC(velto_core::trace::MeetingNotesReport);
VELTO_JSON_CODEC(velto_core::trace::MeetingTraces);
VELTO_JSON_CODEC(velto_core::trace::SealedEnd);
VELTO_JSON_CODEC(velto_core::trace::MeetingState);
