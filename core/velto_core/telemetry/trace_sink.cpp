/*
 * Writes telemetry records to the structured log and reads the process's memory for a gauge.
 * Dictations, meetings, notes and crashes are first serialized to JSON, which can fail; the
 * signals and the speed check go through debug_text, which has no error path here. Either way a
 * record ends as one log event under kTraceTarget, and nothing is returned to the producer.
 * MemoryGaugeReading stands apart from the sink: it asks a sampler for a fresh figure on each
 * call.
 */
#include "velto_core/telemetry/trace_sink.hpp"

#include "velto_base/logging/log.hpp"
#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/trace/codecs.hpp"

namespace velto_core::telemetry {
namespace {

constexpr std::string_view kTraceTarget = "velto_core::trace";

// Writes the key even when the text is absent; the value is then null. A reader of the log
// therefore finds the same keys in each crash record.
void write_optional(velto_base::json::Writer& w, std::string_view key, const std::optional<std::string>& text) {
  w.key(key);
  velto_base::json::write(w, text);
}

}  // namespace

// The order of the calls is the order of the keys in the output, and a test compares the whole
// text, so moving a line changes the format.
std::expected<std::string, std::string> serialize_crash_trace(const crash_report::CrashTrace& crash) {
  velto_base::json::Writer w(velto_base::json::Style::Compact);
  w.begin_object();
  w.key("kind");
  // Any kind other than Panic is written as "native", so a new CrashKind would need its own case
  // here.
  w.string(crash.kind == crash_report::CrashKind::Panic ? "panic" : "native");
  w.key("capability");
  velto_base::json::write(w, crash.capability);
  w.key("build");
  w.string(crash.build);
  write_optional(w, "build_id", crash.build_id);
  write_optional(w, "os_version", crash.os_version);
  write_optional(w, "exception", crash.exception);
  write_optional(w, "exception_codes", crash.exception_codes);
  write_optional(w, "termination", crash.termination);
  write_optional(w, "thread", crash.thread);
  w.key("frames");
  velto_base::json::write(w, crash.frames);
  write_optional(w, "location", crash.location);
  write_optional(w, "message", crash.message);
  w.key("signature");
  w.string(crash.signature);
  w.key("machine");
  velto_base::json::write(w, crash.machine);
  w.end_object();
  // The writer is used up here, and an error it reports goes to the caller as the unexpected
  // value.
  return std::move(w).finish();
}


// Keeps a bare pointer to the sampler without owning it, so the sampler must outlive this object
// and its copies.
MemoryGaugeReading::MemoryGaugeReading(std::string build, sysinfo::Sampler& sampler)
    : build_(std::move(build)), sampler_(&sampler) {}

std::optional<GaugeObservation> MemoryGaugeReading::operator()() const {
  const auto sample = sampler_->sample_process_resources(sampler_->info().current_pid());
  // No sample means no observation, rather than a 0 that would look like a real reading.
  if (!sample) return std::nullopt;
  // The attribute order matters to comparisons: GaugeObservation's equality compares the vector
  // element by element.
  return GaugeObservation{sample->rss_mb, {{"os", trace::kOsName}, {"source", "live"}, {"build", build_}}};
}

void TracingTraceSink::record_dictation(trace::DictationTrace trace) {
  auto text = serialize_dictation_trace(trace);
  // The return keeps the line below from dereferencing an expected without a value, and a failed
  // record gives the ERROR event alone. The meeting, notes and crash methods follow the same
  // pattern.
  if (!text) {
    velto_base::logging::error(kTraceTarget, "failed to serialize dictation trace", {{"err", text.error()}});
    return;
  }
  velto_base::logging::info(kTraceTarget, "dictation_complete", {{"trace", *text}});
}

void TracingTraceSink::record_meeting(const trace::MeetingTrace& trace) {
  auto text = serialize_meeting_trace(trace);
  if (!text) {
    velto_base::logging::error(kTraceTarget, "failed to serialize meeting trace", {{"err", text.error()}});
    return;
  }
  velto_base::logging::info(kTraceTarget, "meeting_complete", {{"trace", *text}});
}

void TracingTraceSink::record_notes(const trace::MeetingNotesReport& report) {
  auto text = serialize_meeting_notes_report(report);
  if (!text) {
    velto_base::logging::error(kTraceTarget, "failed to serialize the notes report", {{"err", text.error()}});
    return;
  }
  // Unlike the other records, this one repeats the event name as a field named "event", and a test
  // relies on it.
  velto_base::logging::info(kTraceTarget, "meeting_notes", {{"event", "meeting_notes"}, {"report", *text}});
}

void TracingTraceSink::record_crash(const crash_report::CrashTrace& crash) {
  auto text = serialize_crash_trace(crash);
  if (!text) {
    velto_base::logging::error(kTraceTarget, "failed to serialize the crash report", {{"err", text.error()}});
    return;
  }
  velto_base::logging::info(kTraceTarget, "crash_report", {{"crash", *text}});
}

void TracingTraceSink::record_calendar_signal(const telemetry::CalendarSignal& signal) {
  velto_base::logging::info(kTraceTarget, "calendar_signal", {{"signal", telemetry::debug_text(signal)}});
}

void TracingTraceSink::record_usage_signal(const telemetry::UsageSignal& signal) {
  velto_base::logging::info(kTraceTarget, "usage_signal", {{"signal", telemetry::debug_text(signal)}});
}

void TracingTraceSink::record_speed_check(const telemetry::SpeedCheckReport& report) {
  velto_base::logging::info(kTraceTarget, "local_speed_check", {{"report", telemetry::debug_text(report)}});
}

}  // namespace velto_core::telemetry
