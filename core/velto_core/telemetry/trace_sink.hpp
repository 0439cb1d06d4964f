#pragma once
// Where every finished record goes: a dictation, a meeting, a notes pass, a crash, a calendar
// or usage signal and a speed check. Producers hold the shared sink and never learn what is
// behind it; no operation reports a failure to its caller.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_core/crash_report/crash_trace.hpp"
#include "velto_core/telemetry/signals.hpp"
#include "velto_core/telemetry/trace_sink_fwd.hpp"
#include "velto_core/trace/dictation_trace.hpp"
#include "velto_core/trace/meeting_trace.hpp"
#include "velto_core/trace/notes_report.hpp"

namespace velto_core::sysinfo {
class Sampler;
}

namespace velto_core::telemetry {

// Safe to call from any thread at any time, concurrently. The operations keep this order in
// every implementation.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Takes the trace: a sink that forwards it to several sinks gives each its own copy.
  virtual void record_dictation(trace::DictationTrace trace) = 0;
  virtual void record_meeting(const trace::MeetingTrace& trace) = 0;
  virtual void record_notes(const trace::MeetingNotesReport& report) = 0;
  virtual void record_crash(const crash_report::CrashTrace& crash) = 0;
  virtual void record_calendar_signal(const telemetry::CalendarSignal& signal) = 0;
  virtual void record_usage_signal(const telemetry::UsageSignal& signal) = 0;
  virtual void record_speed_check(const telemetry::SpeedCheckReport& report) = 0;
  // Flushes what the sink still holds, waiting at most `limit`; only buffering sinks wait.
  virtual void drain(std::chrono::nanoseconds limit) { (void)limit; }
};

// Writes every record as one structured event under the target "velto_core::trace": INFO
// "dictation_complete", "meeting_complete", "meeting_notes", "crash_report" with the record's
// compact JSON, and "calendar_signal", "usage_signal", "local_speed_check" with its debug form.
// A record that cannot be written gives one ERROR event with the writer's error as `err`.
// Stateless: calls on any threads may overlap.
class TracingTraceSink final : public TraceSink {
 public:
  void record_dictation(trace::DictationTrace trace) override;
  void record_meeting(const trace::MeetingTrace& trace) override;
  void record_notes(const trace::MeetingNotesReport& report) override;
  void record_crash(const crash_report::CrashTrace& crash) override;
  void record_calendar_signal(const telemetry::CalendarSignal& signal) override;
  void record_usage_signal(const telemetry::UsageSignal& signal) override;
  void record_speed_check(const telemetry::SpeedCheckReport& report) override;
};

// One observation of the gauge "ravo.process.rss_mb": this process's resident memory in whole
// MiB with the attributes os, source and build, in that order.
struct GaugeObservation {
  std::uint64_t value = 0;
  std::vector<std::pair<std::string, std::string>> attributes;
  friend bool operator==(const GaugeObservation&, const GaugeObservation&) = default;
};

// The reading the metrics pipeline takes at each collection of the memory gauge. It keeps its
// own copy of the build text; without a reading of this process it observes nothing.
class MemoryGaugeReading {
 public:
  MemoryGaugeReading(std::string build, sysinfo::Sampler& sampler);
  std::optional<GaugeObservation> operator()() const;

 private:
  std::string build_;
  sysinfo::Sampler* sampler_;
};

// The crash record as the log sink writes it: compact, "kind" and "capability" first, every key
// always present, the machine last.
[[nodiscard]] std::expected<std::string, std::string> serialize_crash_trace(const crash_report::CrashTrace& crash);

}  // namespace velto_core::telemetry
