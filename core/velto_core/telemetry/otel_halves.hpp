#pragma once
// The two halves of a pipeline behind the SDK, each compiled apart from the other: the spans
// (a batch span processor in front of the exporter) and the metrics (a periodic reader, a
// histogram view for every instrument with boundaries, and an instrument for every name of
// the vocabulary, handed to the recorder).
#include <chrono>
#include <memory>
#include <string>

#include <opentelemetry/sdk/metrics/push_metric_exporter.h>
#include <opentelemetry/sdk/resource/resource.h>
#include <opentelemetry/sdk/trace/exporter.h>

#include "velto_core/sysinfo/sysinfo.hpp"

namespace velto_core::telemetry {

class OtelRecorder;

class OtelHalf {
 public:
  virtual ~OtelHalf() = default;
  [[nodiscard]] virtual bool force_flush(std::chrono::microseconds timeout) = 0;
  [[nodiscard]] virtual bool shutdown(std::chrono::microseconds timeout) = 0;
};

// Points the recorder's spans at the new tracer provider.
std::unique_ptr<OtelHalf> make_otel_spans(const opentelemetry::sdk::resource::Resource& resource,
                                          std::unique_ptr<opentelemetry::sdk::trace::SpanExporter> exporter,
                                          std::chrono::milliseconds delay, OtelRecorder& recorder);

// Without a sampler the memory gauge observes nothing.
std::unique_ptr<OtelHalf> make_otel_metrics(const opentelemetry::sdk::resource::Resource& resource,
                                            std::unique_ptr<opentelemetry::sdk::metrics::PushMetricExporter> exporter,
                                            std::chrono::milliseconds interval, const std::string& build,
                                            std::shared_ptr<sysinfo::Sampler> sampler, OtelRecorder& recorder);

}  // namespace velto_core::telemetry
