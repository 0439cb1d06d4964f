/*
 * Relays each record, and the drain, to whichever sink the `current_` callback returns at that
 * moment, and drops the call when it returns null. The sink is asked for anew each time, so two
 * records in a row may go to different sinks.
 */
#include "velto_core/telemetry/forwarding_sink.hpp"

namespace velto_core::telemetry {

void ForwardingTraceSink::record_dictation(trace::DictationTrace trace) {
  if (auto sink = current_()) sink->record_dictation(std::move(trace));
}
void ForwardingTraceSink::record_meeting(const trace::MeetingTrace& trace) {
  if (auto sink = current_()) sink->record_meeting(trace);
}
void ForwardingTraceSink::record_notes(const trace::MeetingNotesReport& report) {
  if (auto sink = current_()) sink->record_notes(report);
}
void ForwardingTraceSink::record_crash(const crash_report::CrashTrace& crash) {
  if (auto sink = current_()) sink->record_crash(crash);
}
void ForwardingTraceSink::record_calendar_signal(const CalendarSignal& signal) {
  if (auto sink = current_()) sink->record_calendar_signal(signal);
}
void ForwardingTraceSink::record_usage_signal(const UsageSignal& signal) {
  if (auto sink = current_()) sink->record_usage_signal(signal);
}
void ForwardingTraceSink::record_speed_check(const SpeedCheckReport& report) {
  if (auto sink = current_()) sink->record_speed_check(report);
}
// Only the sink installed now is drained; one that was replaced earlier gets no drain from here.
void ForwardingTraceSink::drain(std::chrono::nanoseconds limit) {
  if (auto sink = current_()) sink->drain(limit);
}

}  // namespace velto_core::telemetry
