#pragma once
// The two OTLP exporters of a pipeline: over HTTP with protobuf bodies for an https endpoint,
// over gRPC otherwise.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include <opentelemetry/sdk/metrics/push_metric_exporter.h>
#include <opentelemetry/sdk/trace/exporter.h>

namespace velto_core::telemetry {

struct OtlpExporters {
  std::unique_ptr<opentelemetry::sdk::trace::SpanExporter> spans;
  std::unique_ptr<opentelemetry::sdk::metrics::PushMetricExporter> metrics;
};

[[nodiscard]] std::expected<OtlpExporters, std::string> make_otlp_exporters(std::string_view endpoint,
                                                                            const std::string& ca_cert_path);

}  // namespace velto_core::telemetry
