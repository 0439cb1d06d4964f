/*
 * Builds the metrics half of a pipeline: a meter provider with its views, a periodic reader in
 * front of the exporter, and the instruments, which the recorder creates from the provider's
 * meter. The views are added before any instrument exists, because the SDK looks them up when an
 * instrument is created. The caller owns the returned half, and flush and shutdown go straight to
 * its provider.
 */
#include <algorithm>

#include <opentelemetry/sdk/metrics/aggregation/aggregation_config.h>
#include <opentelemetry/sdk/metrics/export/periodic_exporting_metric_reader_factory.h>
#include <opentelemetry/sdk/metrics/export/periodic_exporting_metric_reader_options.h>
#include <opentelemetry/sdk/metrics/meter_provider.h>
#include <opentelemetry/sdk/metrics/meter_provider_factory.h>
#include <opentelemetry/sdk/metrics/view/instrument_selector_factory.h>
#include <opentelemetry/sdk/metrics/view/meter_selector_factory.h>
#include <opentelemetry/sdk/metrics/view/view_factory.h>
#include <opentelemetry/sdk/metrics/view/view_registry_factory.h>

#include "velto_core/telemetry/otel_halves.hpp"
#include "velto_core/telemetry/otel_recorder.hpp"
#include "velto_core/telemetry/pipeline.hpp"

namespace velto_core::telemetry {
namespace {

class OtelMetrics final : public OtelHalf {
 public:
  bool force_flush(std::chrono::microseconds timeout) override { return provider->ForceFlush(timeout); }
  bool shutdown(std::chrono::microseconds timeout) override { return provider->Shutdown(timeout); }

  // Owns the views, the reader and, through the reader, the exporter. The factory below fills it
  // in after creating the half.
  std::unique_ptr<opentelemetry::sdk::metrics::MeterProvider> provider;
};

}  // namespace

std::unique_ptr<OtelHalf> make_otel_metrics(const opentelemetry::sdk::resource::Resource& resource,
                                            std::unique_ptr<opentelemetry::sdk::metrics::PushMetricExporter> exporter,
                                            std::chrono::milliseconds interval, const std::string& build,
                                            std::shared_ptr<sysinfo::Sampler> sampler, OtelRecorder& recorder) {
  namespace sdkm = opentelemetry::sdk::metrics;
  auto metrics = std::make_unique<OtelMetrics>();
  sdkm::PeriodicExportingMetricReaderOptions ro;
  ro.export_interval_millis = interval;
  // The SDK falls back to its default interval and timeout when the timeout is longer than the
  // interval. Capping it at half prevents that: an interval of 4 s allows at most 2 s, whatever
  // kExportTimeout is.
  ro.export_timeout_millis = std::min<std::chrono::milliseconds>(kExportTimeout, interval / 2);
  auto reader = sdkm::PeriodicExportingMetricReaderFactory::Create(std::move(exporter), ro);
  metrics->provider = sdkm::MeterProviderFactory::Create(sdkm::ViewRegistryFactory::Create(), resource);

  for (const auto& spec : instrument_vocabulary()) {
    if (spec.boundaries.empty()) continue;
    auto config = std::make_shared<sdkm::HistogramAggregationConfig>();
    config->boundaries_.assign(spec.boundaries.begin(), spec.boundaries.end());
    // A view applies only if the name, the unit and the meter name "ravo" equal those the
    // instrument is created with. If one of them differs, the histogram silently gets the default
    // buckets.
    metrics->provider->AddView(
        sdkm::InstrumentSelectorFactory::Create(sdkm::InstrumentType::kHistogram, std::string(spec.name), std::string(spec.unit)),
        sdkm::MeterSelectorFactory::Create("ravo", "", ""),
        sdkm::ViewFactory::Create(std::string(spec.name), std::string(spec.description), std::string(spec.unit),
                                  sdkm::AggregationType::kHistogram, config));
  }
  metrics->provider->AddMetricReader(std::move(reader));
  auto meter = metrics->provider->GetMeter("ravo", "", "");
  recorder.bind(*meter, build, std::move(sampler));
  return metrics;
}

}  // namespace velto_core::telemetry
