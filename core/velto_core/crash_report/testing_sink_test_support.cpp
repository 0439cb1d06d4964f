#include "velto_core/crash_report/testing_sink.hpp"

namespace velto_core::crash_report {

CrashCollectingSink::CrashCollectingSink() = default;
CrashCollectingSink::~CrashCollectingSink() = default;
void CrashCollectingSink::record_dictation(trace::DictationTrace) {}
void CrashCollectingSink::record_meeting(const trace::MeetingTrace&) {}
void CrashCollectingSink::record_notes(const trace::MeetingNotesReport&) {}
void CrashCollectingSink::record_crash(const CrashTrace& c) { crashes.push_back(c); }
void CrashCollectingSink::record_calendar_signal(const telemetry::CalendarSignal&) {}
void CrashCollectingSink::record_usage_signal(const telemetry::UsageSignal&) {}
void CrashCollectingSink::record_speed_check(const telemetry::SpeedCheckReport&) {}

}  // namespace velto_core::crash_report
