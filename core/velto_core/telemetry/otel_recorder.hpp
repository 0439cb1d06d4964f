/*
 * Connects the Recorder interface to the SDK in two independent steps: bind() creates the metric
 * instruments that points need, and the spans half sets the tracer provider that spans need. The
 * recorder owns its instruments and the reading behind the memory gauge, but not the tracer
 * provider.
 */
#pragma once
// The pipeline's recorder: our points and spans handed to the OpenTelemetry SDK's instruments.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <opentelemetry/common/attribute_value.h>
#include <opentelemetry/metrics/async_instruments.h>
#include <opentelemetry/metrics/meter.h>
#include <opentelemetry/metrics/sync_instruments.h>
#include <opentelemetry/nostd/string_view.h>
#include <opentelemetry/trace/tracer_provider.h>

#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_core/telemetry/instruments.hpp"
#include "velto_core/telemetry/recorder.hpp"

namespace velto_core::telemetry {

class MemoryGaugeReading;

using OtelKeyValues = std::vector<std::pair<opentelemetry::nostd::string_view, opentelemetry::common::AttributeValue>>;
OtelKeyValues otel_key_values(const Labels& labels);

class OtelRecorder final : public Recorder {
 public:
  // bind() sets only the pointer that fits `kind` and leaves the other three null; point() chooses
  // by testing the pointers.
  struct Handle {
    InstrumentKind kind;
    std::unique_ptr<opentelemetry::metrics::Counter<std::uint64_t>> cu;
    std::unique_ptr<opentelemetry::metrics::Counter<double>> cd;
    std::unique_ptr<opentelemetry::metrics::Histogram<std::uint64_t>> hu;
    std::unique_ptr<opentelemetry::metrics::Histogram<double>> hd;
  };

  OtelRecorder();
  // Defined in the .cpp file, because destroying `rss_reading_` needs the complete
  // MemoryGaugeReading type, which is only declared here.
  ~OtelRecorder() override;
  OtelRecorder(const OtelRecorder&) = delete;
  OtelRecorder& operator=(const OtelRecorder&) = delete;

  // An instrument from `meter` for every name of the vocabulary. Without a sampler the memory
  // gauge observes nothing.
  void bind(opentelemetry::metrics::Meter& meter, const std::string& build, std::shared_ptr<sysinfo::Sampler> sampler);

  void point(std::string_view instrument, std::uint64_t value, const Labels& labels) override;
  void point(std::string_view instrument, double value, const Labels& labels) override;
  void span(std::string_view name, const Attributes& attributes) override;

  Handle& handle(std::string_view name);

  // Not owned. It points into the spans half, which must outlive the last span() call, and is null
  // until make_otel_spans sets it.
  opentelemetry::trace::TracerProvider* tracer_provider = nullptr;
  // The keys are views of the names in the instrument vocabulary, so that text must outlive the
  // map.
  std::unordered_map<std::string_view, Handle> handles;

 private:
  std::shared_ptr<sysinfo::Sampler> sampler_;  // read by the gauge's callback
  opentelemetry::nostd::shared_ptr<opentelemetry::metrics::ObservableInstrument> rss_gauge_;
  // Passed to the gauge's callback as a bare pointer; stays null when there is no sampler.
  std::unique_ptr<MemoryGaugeReading> rss_reading_;
};

}  // namespace velto_core::telemetry
