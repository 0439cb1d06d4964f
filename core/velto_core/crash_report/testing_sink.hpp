#pragma once
// For tests only: a trace sink that keeps the crash records handed to it. Its bodies, and so its
// virtual table, are compiled once in testing_sink_test_support.cpp.
#include <vector>

#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_core::crash_report {

class CrashCollectingSink final : public telemetry::TraceSink {
 public:
  CrashCollectingSink();
  ~CrashCollectingSink() override;
  void record_dictation(trace::DictationTrace) override;
  void record_meeting(const trace::MeetingTrace&) override;
  void record_notes(const trace::MeetingNotesReport&) override;
  void record_crash(const CrashTrace& c) override;
  void record_calendar_signal(const telemetry::CalendarSignal&) override;
  void record_usage_signal(const telemetry::UsageSignal&) override;
  void record_speed_check(const telemetry::SpeedCheckReport&) override;
  std::vector<CrashTrace> crashes;
};

}  // namespace velto_core::crash_report
