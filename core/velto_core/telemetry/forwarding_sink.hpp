#pragma once
// The program's shared sink handle: each call goes to the sink installed at the moment of the
// call, so a holder that lives for the whole run (the crash reporter) follows a change of the
// telemetry setting instead of keeping the sink it was given at start-up.
#include <functional>

#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_core::telemetry {

class ForwardingTraceSink final : public TraceSink {
 public:
  // `current` answers the installed sink, or null when there is none (the call is dropped).
  explicit ForwardingTraceSink(std::function<SharedTraceSink()> current) : current_(std::move(current)) {}
  void record_dictation(trace::DictationTrace trace) override;
  void record_meeting(const trace::MeetingTrace& trace) override;
  void record_notes(const trace::MeetingNotesReport& report) override;
  void record_crash(const crash_report::CrashTrace& crash) override;
  void record_calendar_signal(const CalendarSignal& signal) override;
  void record_usage_signal(const UsageSignal& signal) override;
  void record_speed_check(const SpeedCheckReport& report) override;
  void drain(std::chrono::nanoseconds limit) override;

 private:
  const std::function<SharedTraceSink()> current_;
};

}  // namespace velto_core::telemetry
