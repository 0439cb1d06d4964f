/*
 * Spreads telemetry records over several sinks, turns them into queue events and writes each event
 * out through a Recorder. make_trace_sink picks the arrangement: the log sink alone, or a fan-out
 * over the log sink and the queue sink. In the fan-out case a record goes to both, and the queue
 * sink wraps it in a TelemetryEvent that record_event later takes apart by type. Two barriers stop
 * exceptions on the way: shielded around each sink call, and the try block in record_event around
 * each export. Both log a warning and let the caller go on.
 */
#include "velto_core/telemetry/sinks.hpp"

#include <variant>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/recording.hpp"
#include "velto_core/telemetry/log_target.hpp"

namespace velto_core::telemetry {
namespace {

// Runs one sink call at once, on the calling thread, and turns whatever it throws into a warning.
// The warning carries `kind` but not the exception's text, which could quote the record being
// written.
template <class F>
void shielded(std::string_view kind, F&& f) {
  try {
    f();
  } catch (...) {
    velto_base::logging::warn(kTarget, fmt::format("a TraceSink panicked while recording a {} -- swallowed, sibling sinks still ran; "
                                       "telemetry infrastructure carve-out (not a pipeline stage rule 2 covers; F-86 fix "
                                       "batch A, ARCH-6)",
                                       kind));
  }
}

// User info and query parameters of an endpoint can work as credentials: the log gets neither.
std::string loggable_endpoint(std::string_view endpoint) {
  std::string out(endpoint.substr(0, endpoint.find_first_of("?#")));
  auto scheme = out.find("://");
  const std::size_t host = scheme == std::string::npos ? 0 : scheme + 3;
  auto at = out.find('@', host);
  if (at != std::string::npos && out.find('/', host) > at) out.erase(host, at + 1 - host);
  return out;
}

}  // namespace

// Passing the named parameter copies the trace for each sink; moving it would hand the later sinks
// a moved-from trace. Capturing by reference is sound because shielded runs the lambda before it
// returns.
void FanOutTraceSink::record_dictation(trace::DictationTrace trace) {
  for (const auto& s : sinks_) shielded("dictation trace", [&] { s->record_dictation(trace); });
}
void FanOutTraceSink::record_meeting(const trace::MeetingTrace& trace) {
  for (const auto& s : sinks_) shielded("meeting trace", [&] { s->record_meeting(trace); });
}
void FanOutTraceSink::record_notes(const trace::MeetingNotesReport& report) {
  for (const auto& s : sinks_) shielded("notes pass", [&] { s->record_notes(report); });
}
void FanOutTraceSink::record_crash(const crash_report::CrashTrace& crash) {
  for (const auto& s : sinks_) shielded("crash report", [&] { s->record_crash(crash); });
}
void FanOutTraceSink::record_calendar_signal(const CalendarSignal& signal) {
  for (const auto& s : sinks_) shielded("calendar signal", [&] { s->record_calendar_signal(signal); });
}
void FanOutTraceSink::record_usage_signal(const UsageSignal& signal) {
  for (const auto& s : sinks_) shielded("usage signal", [&] { s->record_usage_signal(signal); });
}
void FanOutTraceSink::record_speed_check(const SpeedCheckReport& report) {
  for (const auto& s : sinks_) shielded("speed check", [&] { s->record_speed_check(report); });
}
// The sinks are drained one after another and each gets the whole limit, not what the one before
// left over. The log sink inherits the empty default drain, so in the pair built by
// make_trace_sink only the queue sink can use up time.
void FanOutTraceSink::drain(std::chrono::nanoseconds limit) {
  for (const auto& s : sinks_) shielded("drain", [&] { s->drain(limit); });
}

// The records become queue events here, so that the queue's own file does not compile a copy
// of every record type.
void OtlpQueueSink::record_dictation(trace::DictationTrace trace) { enqueue({std::move(trace)}); }
// The caller keeps its object and may change or destroy it after the call, so the event holds a
// copy. The same goes for the records below; only the dictation arrives by value and can be moved.
void OtlpQueueSink::record_meeting(const trace::MeetingTrace& trace) { enqueue({trace}); }
void OtlpQueueSink::record_notes(const trace::MeetingNotesReport& report) { enqueue({report}); }
void OtlpQueueSink::record_crash(const crash_report::CrashTrace& crash) { enqueue({crash}); }
void OtlpQueueSink::record_calendar_signal(const CalendarSignal& signal) { enqueue({signal}); }
void OtlpQueueSink::record_usage_signal(const UsageSignal& signal) { enqueue({signal}); }
void OtlpQueueSink::record_speed_check(const SpeedCheckReport& report) { enqueue({report}); }

// Visits the variant, and if constexpr picks the export call for the type it holds. A Drain
// matches no branch, so nothing is exported for it and its promise is left untouched. When an
// export throws half way, the points already handed to the Recorder stay and the rest of that
// record is skipped.
void record_event(Recorder& r, const std::string& build, const trace::MachineInfo& machine, const TelemetryEvent& event) {
  std::string warning;
  std::optional<std::string> trace_id;
  try {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, trace::DictationTrace>) {
            // Each branch sets its warning before it exports, because the catch block can no
            // longer tell which type was being handled.
            warning = "OTLP export panicked while recording a dictation trace -- swallowed, telemetry infrastructure "
                      "carve-out (not a pipeline stage rule 2 covers; F-86 fix batch A, ARCH-6)";
            // Copied for the catch block, where `v` is out of scope. The other branches leave it
            // empty, so their warnings carry no trace_id field.
            trace_id = v.trace_id;
            export_dictation_trace(r, v);
          } else if constexpr (std::is_same_v<T, trace::MeetingTrace>) {
            warning = "OTLP export panicked while recording a meeting trace -- swallowed, telemetry infrastructure "
                      "carve-out (same rule the dictation arm cites: not a pipeline stage rule 2 covers)";
            export_meeting_trace(r, build, v);
          } else if constexpr (std::is_same_v<T, trace::MeetingNotesReport>) {
            warning = "OTLP export panicked while recording a notes pass -- swallowed, telemetry infrastructure "
                      "carve-out (same rule the other two arms cite: not a pipeline stage rule 2 covers)";
            export_notes_report(r, build, v, machine);
          } else if constexpr (std::is_same_v<T, crash_report::CrashTrace>) {
            warning = "OTLP export panicked while recording a crash report -- swallowed (fail-open)";
            // No build is passed here: the crash record carries its own `build` field.
            export_crash(r, v);
          } else if constexpr (std::is_same_v<T, CalendarSignal>) {
            warning = "OTLP export panicked while recording a calendar signal -- swallowed (fail-open)";
            export_calendar_signal(r, build, v);
          } else if constexpr (std::is_same_v<T, UsageSignal>) {
            warning = "OTLP export panicked while recording a usage signal -- swallowed (fail-open)";
            export_usage_signal(r, build, v);
          } else if constexpr (std::is_same_v<T, SpeedCheckReport>) {
            warning = "OTLP export panicked while recording a speed check -- swallowed (fail-open)";
            export_speed_check(r, build, v, machine);
          }
        },
        event.value);
  } catch (...) {
    if (trace_id) velto_base::logging::warn(kTarget, warning, {{"trace_id", *trace_id}});
    else velto_base::logging::warn(kTarget, warning);
  }
}

telemetry::SharedTraceSink make_trace_sink(bool telemetry_enabled, const std::string& endpoint, const std::string& build,
                                       std::shared_ptr<sysinfo::Sampler> sampler) {
  // All return paths include this sink, so records reach the local log whether publication is off,
  // impossible or running.
  auto local = std::make_shared<telemetry::TracingTraceSink>();
  if (!telemetry_enabled) return local;
  // No service to report to (a build without one): nothing leaves the machine.
  if (endpoint.empty()) {
    velto_base::logging::info(kTarget, "this build has no telemetry service; usage figures stay on this computer");
    return local;
  }
  OtlpQueueSink::Options options;
  options.pipeline.sampler = std::move(sampler);
  auto queue = OtlpQueueSink::spawn(endpoint, build, std::move(options));
  // A failed start is logged and not passed on, so the caller gets a usable sink in this case too.
  if (!queue) {
    velto_base::logging::error(kTarget,
                   "telemetry_enabled is on but the OTLP sink failed to construct; falling open to the local "
                   "TracingTraceSink only (docs/rules/architecture.md §2 -- telemetry is never load-bearing for the "
                   "product, docs/prd.md's F-16 non-goal)",
                   {{"endpoint", loggable_endpoint(endpoint)}, {"err", queue.error()}});
    return local;
  }
  velto_base::logging::info(kTarget, "OTLP telemetry publication enabled", {{"endpoint", loggable_endpoint(endpoint)}});
  // List order is call order: a record is written to the local log before it is queued for export.
  return std::make_shared<FanOutTraceSink>(std::vector<telemetry::SharedTraceSink>{local, std::move(*queue)});
}

}  // namespace velto_core::telemetry
