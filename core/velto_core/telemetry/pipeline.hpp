#pragma once
// One OTLP pipeline: the resource, a span exporter behind a batch span processor, a metric
// exporter behind a periodic reader, and a handle for every instrument. Over HTTP with
// protobuf bodies for an https endpoint, over gRPC otherwise (TLS unless the collector is on
// this machine). Only the telemetry export thread uses it.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/telemetry/recorder.hpp"
#include "velto_core/trace/machine_info.hpp"

namespace velto_core::telemetry {

// Fixed by the system, whatever the standard environment variables say.
inline constexpr std::chrono::seconds kExportTimeout{2};
inline constexpr std::chrono::seconds kMetricInterval{10};
inline constexpr std::chrono::seconds kSpanShutdownLimit{5};

// The gRPC target's host is this machine: the only place a plain-text channel is allowed.
bool is_loopback_endpoint(std::string_view endpoint);

class OtlpPipeline {
 public:
  struct Options {
    // Shorter periods for tests; the program keeps the fixed ones.
    std::chrono::milliseconds metric_interval = kMetricInterval;
    std::chrono::milliseconds span_delay = std::chrono::seconds(5);
    // A private certificate authority for an https collector (tests); empty: the system's.
    std::string ca_cert_path;
    // Reads this process's memory for the gauge and the machine facts; none: neither.
    std::shared_ptr<sysinfo::Sampler> sampler;
  };

  [[nodiscard]] static std::expected<std::unique_ptr<OtlpPipeline>, std::string> build(
      std::string_view endpoint, std::string_view build, std::string_view instance_id, Options options);
  [[nodiscard]] static std::expected<std::unique_ptr<OtlpPipeline>, std::string> build(
      std::string_view endpoint, std::string_view build, std::string_view instance_id) {
    return OtlpPipeline::build(endpoint, build, instance_id, Options{});
  }
  ~OtlpPipeline();  // tears down when not done yet

  const std::string& build_text() const;
  // This machine's facts, read once per pipeline.
  const trace::MachineInfo& machine() const;
  Recorder& recorder();
  // Spans first; metrics only when the spans flushed.
  [[nodiscard]] std::expected<void, std::string> force_flush();
  // Exports what is still batched; logs each failure once.
  void teardown();

  struct State;

 private:
  explicit OtlpPipeline(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace velto_core::telemetry
