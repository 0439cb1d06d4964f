#pragma once
// The trace sinks of telemetry: the fan-out that shields each sink from the others, and the
// queue sink that hands every record to the thread "velto-otlp-events", which exports it
// over OTLP without ever making a recording thread wait for the network.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <future>
#include <variant>
#include <memory>
#include <string>
#include <vector>

#include "velto_core/telemetry/pipeline.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_core::telemetry {

// Passes every call to each sink in list order; a sink that throws is logged and skipped.
class FanOutTraceSink final : public telemetry::TraceSink {
 public:
  explicit FanOutTraceSink(std::vector<telemetry::SharedTraceSink> sinks) : sinks_(std::move(sinks)) {}
  void record_dictation(trace::DictationTrace trace) override;
  void record_meeting(const trace::MeetingTrace& trace) override;
  void record_notes(const trace::MeetingNotesReport& report) override;
  void record_crash(const crash_report::CrashTrace& crash) override;
  void record_calendar_signal(const CalendarSignal& signal) override;
  void record_usage_signal(const UsageSignal& signal) override;
  void record_speed_check(const SpeedCheckReport& report) override;
  void drain(std::chrono::nanoseconds limit) override;

 private:
  const std::vector<telemetry::SharedTraceSink> sinks_;
};

using DrainReply = std::promise<std::expected<void, std::string>>;

// One record on its way to the export thread, or a drain request.
struct TelemetryEvent {
  struct Drain {
    std::shared_ptr<DrainReply> reply;
  };
  std::variant<trace::DictationTrace, trace::MeetingTrace, trace::MeetingNotesReport, crash_report::CrashTrace,
               CalendarSignal, UsageSignal, SpeedCheckReport, Drain>
      value;
};

// The recording operations of a pipeline, each inside its own failure barrier: a failure is
// logged once with the operation's warning and the export thread goes on.
void record_event(Recorder& recorder, const std::string& build, const trace::MachineInfo& machine,
                  const TelemetryEvent& event);

// Records waiting beyond this are dropped oldest first, and counted.
inline constexpr std::size_t kTelemetryQueueCapacity = 4096;
// How long a released queue sink's thread may take to finish before it is left to itself.
inline constexpr std::chrono::seconds kReleaseJoinLimit{10};

class OtlpQueueSink final : public telemetry::TraceSink {
 public:
  struct Options {
    OtlpPipeline::Options pipeline;
    std::size_t capacity = kTelemetryQueueCapacity;
    std::chrono::nanoseconds release_join_limit = kReleaseJoinLimit;
  };
  // Builds the first pipeline on the calling thread, then starts the export thread.
  [[nodiscard]] static std::expected<std::shared_ptr<OtlpQueueSink>, std::string> spawn(std::string endpoint,
                                                                                      std::string build,
                                                                                      Options options);
  [[nodiscard]] static std::expected<std::shared_ptr<OtlpQueueSink>, std::string> spawn(std::string endpoint,
                                                                                      std::string build) {
    return spawn(std::move(endpoint), std::move(build), Options{});
  }
  // Closes the queue and hands the export thread to a short-lived thread that waits for it
  // within the release limit; the releasing thread (a recorder, a settings call) never waits.
  ~OtlpQueueSink() override;

  void record_dictation(trace::DictationTrace trace) override;
  void record_meeting(const trace::MeetingTrace& trace) override;
  void record_notes(const trace::MeetingNotesReport& report) override;
  void record_crash(const crash_report::CrashTrace& crash) override;
  void record_calendar_signal(const CalendarSignal& signal) override;
  void record_usage_signal(const UsageSignal& signal) override;
  void record_speed_check(const SpeedCheckReport& report) override;
  // Waits until everything recorded before the call has been exported and flushed, or `limit`.
  void drain(std::chrono::nanoseconds limit) override;

  const std::string& instance_id() const { return instance_id_; }
  std::uint64_t dropped() const;

  struct Shared;

 private:
  OtlpQueueSink() = default;
  void enqueue(TelemetryEvent event);
  std::shared_ptr<Shared> shared_;
  std::string instance_id_;
  std::atomic<std::uint64_t> sent_{0};
  std::atomic<std::uint64_t> drained_{0};
  std::chrono::nanoseconds release_join_limit_{kReleaseJoinLimit};
};

// Waits until every released queue sink's export thread has finished (or `limit`): for the
// end of the process, so no export thread outlives what it uses.
bool wait_for_released_sinks(std::chrono::nanoseconds limit);

// 80 random bits of a fresh ULID as 20 lowercase hexadecimal digits.
std::string new_instance_id();

// The program's current sink: the log sink alone while publication is off (or cannot start),
// else a fan-out over the log sink and a queue sink. Never fails.
telemetry::SharedTraceSink make_trace_sink(bool telemetry_enabled, const std::string& endpoint, const std::string& build,
                                       std::shared_ptr<sysinfo::Sampler> sampler);

}  // namespace velto_core::telemetry
