#include "velto_core/telemetry/pipeline.hpp"

#include <map>
#include <unordered_map>

#include <opentelemetry/common/key_value_iterable_view.h>
#include <opentelemetry/context/context.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_exporter_options.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_metric_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_metric_exporter_options.h>
#include <opentelemetry/exporters/otlp/otlp_http_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_http_exporter_options.h>
#include <opentelemetry/exporters/otlp/otlp_http_metric_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_http_metric_exporter_options.h>
#include <opentelemetry/metrics/async_instruments.h>
#include <opentelemetry/metrics/observer_result.h>
#include <opentelemetry/metrics/sync_instruments.h>
#include <opentelemetry/sdk/metrics/aggregation/aggregation_config.h>
#include <opentelemetry/sdk/metrics/export/periodic_exporting_metric_reader_factory.h>
#include <opentelemetry/sdk/metrics/export/periodic_exporting_metric_reader_options.h>
#include <opentelemetry/sdk/metrics/meter_provider.h>
#include <opentelemetry/sdk/metrics/meter_provider_factory.h>
#include <opentelemetry/sdk/metrics/view/instrument_selector_factory.h>
#include <opentelemetry/sdk/metrics/view/meter_selector_factory.h>
#include <opentelemetry/sdk/metrics/view/view_factory.h>
#include <opentelemetry/sdk/metrics/view/view_registry_factory.h>
#include <opentelemetry/sdk/resource/resource.h>
#include <opentelemetry/sdk/trace/batch_span_processor_factory.h>
#include <opentelemetry/sdk/trace/batch_span_processor_options.h>
#include <opentelemetry/sdk/trace/tracer_provider.h>
#include <opentelemetry/sdk/trace/tracer_provider_factory.h>
#include <opentelemetry/trace/tracer.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/instruments.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_core/telemetry/trace_sink.hpp"
#include "velto_core/telemetry/log_target.hpp"

namespace velto_core::telemetry {
namespace {

namespace otel = opentelemetry;
namespace otlp = opentelemetry::exporter::otlp;
namespace sdkm = opentelemetry::sdk::metrics;
namespace sdkt = opentelemetry::sdk::trace;

using KeyValues = std::vector<std::pair<otel::nostd::string_view, otel::common::AttributeValue>>;

KeyValues key_values(const Labels& labels) {
  KeyValues kv;
  kv.reserve(labels.size());
  for (const auto& l : labels) kv.emplace_back(l.key, otel::nostd::string_view(l.value));
  return kv;
}

std::string host_of(std::string_view endpoint) {
  auto scheme = endpoint.find("://");
  if (scheme != std::string_view::npos) endpoint.remove_prefix(scheme + 3);
  endpoint = endpoint.substr(0, endpoint.find_first_of("/?#"));
  if (auto at = endpoint.rfind('@'); at != std::string_view::npos) endpoint.remove_prefix(at + 1);
  if (!endpoint.empty() && endpoint.front() == '[') {
    auto close = endpoint.find(']');
    return std::string(endpoint.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(endpoint.substr(0, endpoint.find(':')));
}

}  // namespace

bool is_loopback_endpoint(std::string_view endpoint) {
  const std::string host = host_of(endpoint);
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

class OtelRecorder final : public Recorder {
 public:
  struct Handle {
    InstrumentKind kind;
    std::unique_ptr<otel::metrics::Counter<std::uint64_t>> cu;
    std::unique_ptr<otel::metrics::Counter<double>> cd;
    std::unique_ptr<otel::metrics::Histogram<std::uint64_t>> hu;
    std::unique_ptr<otel::metrics::Histogram<double>> hd;
  };

  void point(std::string_view instrument, std::uint64_t value, const Labels& labels) override {
    auto& h = handle(instrument);
    const auto kv = key_values(labels);
    const otel::common::KeyValueIterableView<KeyValues> view(kv);
    if (h.cu) h.cu->Add(value, view);
    else if (h.hu) h.hu->Record(value, view, otel::context::Context{});
    else if (h.cd) h.cd->Add(static_cast<double>(value), view);
    else if (h.hd) h.hd->Record(static_cast<double>(value), view, otel::context::Context{});
  }
  void point(std::string_view instrument, double value, const Labels& labels) override {
    auto& h = handle(instrument);
    const auto kv = key_values(labels);
    const otel::common::KeyValueIterableView<KeyValues> view(kv);
    if (h.cd) h.cd->Add(value, view);
    else if (h.hd) h.hd->Record(value, view, otel::context::Context{});
    else throw std::logic_error("a floating point value for an integer instrument");
  }
  void span(std::string_view name, const Attributes& attributes) override {
    auto tracer = tracer_provider->GetTracer("ravo", "", "");
    auto span = tracer->StartSpan(otel::nostd::string_view(name.data(), name.size()));
    for (const auto& a : attributes) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
              span->SetAttribute(a.key, otel::nostd::string_view(v));
            } else {
              span->SetAttribute(a.key, v);
            }
          },
          a.value);
    }
    span->End();
  }

  Handle& handle(std::string_view name) {
    auto it = handles.find(name);
    if (it == handles.end()) throw std::logic_error("unknown instrument " + std::string(name));
    return it->second;
  }

  otel::sdk::trace::TracerProvider* tracer_provider = nullptr;
  std::unordered_map<std::string_view, Handle> handles;
};

struct OtlpPipeline::State {
  std::string build;
  trace::MachineInfo machine;
  std::shared_ptr<sysinfo::Sampler> sampler;
  std::unique_ptr<sdkt::TracerProvider> tracer_provider;
  std::unique_ptr<sdkm::MeterProvider> meter_provider;
  otel::nostd::shared_ptr<otel::metrics::ObservableInstrument> rss_gauge;
  std::unique_ptr<telemetry::MemoryGaugeReading> rss_reading;
  OtelRecorder recorder;
  bool torn_down = false;
};

OtlpPipeline::OtlpPipeline(std::unique_ptr<State> state) : state_(std::move(state)) {}

OtlpPipeline::~OtlpPipeline() { teardown(); }

const std::string& OtlpPipeline::build_text() const { return state_->build; }
const trace::MachineInfo& OtlpPipeline::machine() const { return state_->machine; }
Recorder& OtlpPipeline::recorder() { return state_->recorder; }

std::expected<std::unique_ptr<OtlpPipeline>, std::string> OtlpPipeline::build(std::string_view endpoint,
                                                                               std::string_view build,
                                                                               std::string_view instance_id,
                                                                               Options options) {
  auto state = std::make_unique<State>();
  state->build = std::string(build);
  state->sampler = options.sampler;
  state->machine = options.sampler ? trace::machine_info(trace::kOsName, *options.sampler) : trace::MachineInfo{trace::kOsName};

  // The SDK's own attributes and the standard detectors first; ours always win.
  auto resource = otel::sdk::resource::Resource::Create(
      {{"service.name", std::string("ravo")}, {"service.instance.id", std::string(instance_id)}});

  const bool http = is_https_endpoint(endpoint);
  std::unique_ptr<sdkt::SpanExporter> span_exporter;
  std::unique_ptr<sdkm::PushMetricExporter> metric_exporter;
  if (http) {
    otlp::OtlpHttpExporterOptions so;
    so.url = join_endpoint_path(endpoint, "/v1/traces");
    so.content_type = otlp::HttpRequestContentType::kBinary;
    so.timeout = kExportTimeout;
    otlp::OtlpHttpMetricExporterOptions mo;
    mo.url = join_endpoint_path(endpoint, "/v1/metrics");
    mo.content_type = otlp::HttpRequestContentType::kBinary;
    mo.timeout = kExportTimeout;
    so.ssl_ca_cert_path = options.ca_cert_path;
    mo.ssl_ca_cert_path = options.ca_cert_path;
    for (const auto& [k, v] : otlp_export_headers(endpoint)) {
      so.http_headers.emplace(k, v);
      mo.http_headers.emplace(k, v);
    }
    span_exporter = otlp::OtlpHttpExporterFactory::Create(so);
    metric_exporter = otlp::OtlpHttpMetricExporterFactory::Create(mo);
  } else {
    if (host_of(endpoint).empty()) {
      return std::unexpected("the OTLP endpoint \"" + std::string(endpoint) + "\" names no collector host");
    }
    otlp::OtlpGrpcExporterOptions so;
    so.endpoint = std::string(endpoint);
    so.timeout = kExportTimeout;
    // A plain-text channel only to this machine; anywhere else the channel needs TLS.
    so.use_ssl_credentials = !is_loopback_endpoint(endpoint);
    otlp::OtlpGrpcMetricExporterOptions mo;
    mo.endpoint = so.endpoint;
    mo.timeout = kExportTimeout;
    mo.use_ssl_credentials = so.use_ssl_credentials;
    span_exporter = otlp::OtlpGrpcExporterFactory::Create(so);
    metric_exporter = otlp::OtlpGrpcMetricExporterFactory::Create(mo);
  }
  if (!span_exporter) return std::unexpected(std::string("the OTLP span exporter could not be built"));
  if (!metric_exporter) return std::unexpected(std::string("the OTLP metric exporter could not be built"));

  sdkt::BatchSpanProcessorOptions bo;  // queue 2048, batches of 512
  bo.schedule_delay_millis = options.span_delay;
  auto processor = sdkt::BatchSpanProcessorFactory::Create(std::move(span_exporter), bo);
  state->tracer_provider = sdkt::TracerProviderFactory::Create(std::move(processor), resource);

  sdkm::PeriodicExportingMetricReaderOptions ro;
  ro.export_interval_millis = options.metric_interval;
  ro.export_timeout_millis = std::min<std::chrono::milliseconds>(kExportTimeout, options.metric_interval / 2);
  auto reader = sdkm::PeriodicExportingMetricReaderFactory::Create(std::move(metric_exporter), ro);
  state->meter_provider = sdkm::MeterProviderFactory::Create(sdkm::ViewRegistryFactory::Create(), resource);

  for (const auto& spec : instrument_vocabulary()) {
    if (spec.boundaries.empty()) continue;
    auto config = std::make_shared<sdkm::HistogramAggregationConfig>();
    config->boundaries_.assign(spec.boundaries.begin(), spec.boundaries.end());
    state->meter_provider->AddView(
        sdkm::InstrumentSelectorFactory::Create(sdkm::InstrumentType::kHistogram, std::string(spec.name), std::string(spec.unit)),
        sdkm::MeterSelectorFactory::Create("ravo", "", ""),
        sdkm::ViewFactory::Create(std::string(spec.name), std::string(spec.description), std::string(spec.unit),
                                  sdkm::AggregationType::kHistogram, config));
  }
  state->meter_provider->AddMetricReader(std::move(reader));
  auto meter = state->meter_provider->GetMeter("ravo", "", "");
  state->recorder.tracer_provider = state->tracer_provider.get();
  for (const auto& spec : instrument_vocabulary()) {
    const std::string name(spec.name), desc(spec.description), unit(spec.unit);
    OtelRecorder::Handle h{spec.kind, nullptr, nullptr, nullptr, nullptr};
    switch (spec.kind) {
      case InstrumentKind::CounterU64: h.cu = meter->CreateUInt64Counter(name, desc, unit); break;
      case InstrumentKind::CounterF64: h.cd = meter->CreateDoubleCounter(name, desc, unit); break;
      case InstrumentKind::HistogramU64: h.hu = meter->CreateUInt64Histogram(name, desc, unit); break;
      case InstrumentKind::HistogramF64: h.hd = meter->CreateDoubleHistogram(name, desc, unit); break;
      case InstrumentKind::GaugeU64: {
        state->rss_gauge = meter->CreateInt64ObservableGauge(name, desc, unit);
        if (!state->sampler) continue;  // nothing to read: the gauge observes nothing
        state->rss_reading = std::make_unique<telemetry::MemoryGaugeReading>(state->build, *state->sampler);
        state->rss_gauge->AddCallback(
            [](otel::metrics::ObserverResult result, void* raw) {
              auto obs = (*static_cast<telemetry::MemoryGaugeReading*>(raw))();
              if (!obs) return;  // no reading: no point rather than a zero
              auto* r = otel::nostd::get_if<otel::nostd::shared_ptr<otel::metrics::ObserverResultT<std::int64_t>>>(&result);
              if (!r || !*r) return;
              Labels labels;
              for (const auto& [k, v] : obs->attributes) labels.push_back({k, v});
              const auto kv = key_values(labels);
              (*r)->Observe(static_cast<std::int64_t>(obs->value), otel::common::KeyValueIterableView<KeyValues>(kv));
            },
            state->rss_reading.get());
        continue;
      }
    }
    state->recorder.handles.emplace(spec.name, std::move(h));
  }
  return std::unique_ptr<OtlpPipeline>(new OtlpPipeline(std::move(state)));
}

std::expected<void, std::string> OtlpPipeline::force_flush() {
  if (!state_->tracer_provider->ForceFlush(std::chrono::duration_cast<std::chrono::microseconds>(kExportTimeout * 2))) {
    return std::unexpected(std::string("the OTLP span pipeline did not flush"));
  }
  if (!state_->meter_provider->ForceFlush(std::chrono::duration_cast<std::chrono::microseconds>(kExportTimeout * 2))) {
    return std::unexpected(std::string("the OTLP metric pipeline did not flush"));
  }
  return {};
}

void OtlpPipeline::teardown() {
  if (!state_ || state_->torn_down) return;
  state_->torn_down = true;
  if (!state_->tracer_provider->Shutdown(kSpanShutdownLimit)) {
    velto_base::logging::warn(kTarget, "OTLP tracer provider shutdown failed (fail-open, nothing lost but the last unflushed batch)",
                  {{"err", "the span pipeline did not shut down within its limit"}});
  }
  if (!state_->meter_provider->Shutdown(std::chrono::duration_cast<std::chrono::microseconds>(kExportTimeout * 2))) {
    velto_base::logging::warn(kTarget, "OTLP meter provider shutdown failed (fail-open, nothing lost but the last unflushed batch)",
                  {{"err", "the metric pipeline did not shut down within its limit"}});
  }
}

}  // namespace velto_core::telemetry
