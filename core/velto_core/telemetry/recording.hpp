#pragma once
// What each trace record becomes in telemetry: its metric points, in a fixed order, and its
// marker span. `build` is the running program's build text.
#include <optional>
#include <string>
#include <string_view>

#include "velto_core/crash_report/crash_trace.hpp"
#include "velto_core/telemetry/recorder.hpp"
#include "velto_core/telemetry/signals.hpp"
#include "velto_core/trace/dictation_trace.hpp"
#include "velto_core/trace/meeting_trace.hpp"
#include "velto_core/trace/notes_report.hpp"

namespace velto_core::telemetry {

void export_dictation_trace(Recorder& r, const trace::DictationTrace& trace);
void record_meeting_metrics(Recorder& r, std::string_view build, const trace::MeetingTrace& trace);
void export_meeting_trace(Recorder& r, std::string_view build, const trace::MeetingTrace& trace);
void export_notes_report(Recorder& r, std::string_view build, const trace::MeetingNotesReport& report,
                         const trace::MachineInfo& machine);
void export_crash(Recorder& r, const crash_report::CrashTrace& crash);
void export_usage_signal(Recorder& r, std::string_view build, const UsageSignal& signal);
void export_calendar_signal(Recorder& r, std::string_view build, const CalendarSignal& signal);
void export_speed_check(Recorder& r, std::string_view build, const SpeedCheckReport& report,
                        const trace::MachineInfo& machine);

void record_phase_resources(Recorder& r, const trace::PhaseResources& resources, const Labels& labels);
void record_model_load(Recorder& r, const trace::ModelPlacement& placement, const Labels& labels);
void record_thread_cpu(Recorder& r, std::string_view thread, trace::MeetingTrack track,
                       std::optional<std::uint64_t> cpu_ms, std::uint64_t audio_ms, const Labels& labels);

// "custom" beside the provider "own_server": the user's own server's model never leaves.
std::string model_label(const std::optional<std::string>& provider, const std::string& model);

}  // namespace velto_core::telemetry
