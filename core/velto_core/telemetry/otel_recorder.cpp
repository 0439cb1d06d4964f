/*
 * Turns the program's points and spans into calls on OpenTelemetry objects. bind() must run before
 * the first point: it fills a table from instrument name to handle, and point() looks the name up
 * there and calls the one instrument the handle holds. The memory gauge stays outside the table
 * and is read by a callback when the SDK collects. Spans take a separate path through
 * `tracer_provider`, which is set from outside.
 */
#include "velto_core/telemetry/otel_recorder.hpp"

#include <stdexcept>
#include <string>
#include <type_traits>
#include <variant>

#include <opentelemetry/common/key_value_iterable_view.h>
#include <opentelemetry/context/context.h>
#include <opentelemetry/metrics/observer_result.h>
#include <opentelemetry/trace/tracer.h>

#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_core::telemetry {

namespace otel = opentelemetry;

// The pairs refer to the text of the labels without copying it, so the result must not be used
// after `labels` is gone.
OtelKeyValues otel_key_values(const Labels& labels) {
  OtelKeyValues kv;
  kv.reserve(labels.size());
  for (const auto& l : labels) kv.emplace_back(l.key, otel::nostd::string_view(l.value));
  return kv;
}

OtelRecorder::OtelRecorder() = default;
OtelRecorder::~OtelRecorder() = default;

void OtelRecorder::bind(opentelemetry::metrics::Meter& meter, const std::string& build,
                        std::shared_ptr<sysinfo::Sampler> sampler) {
  sampler_ = std::move(sampler);
  for (const auto& spec : instrument_vocabulary()) {
    const std::string name(spec.name), desc(spec.description), unit(spec.unit);
    OtelRecorder::Handle h{spec.kind, nullptr, nullptr, nullptr, nullptr};
    switch (spec.kind) {
      case InstrumentKind::CounterU64: h.cu = meter.CreateUInt64Counter(name, desc, unit); break;
      case InstrumentKind::CounterF64: h.cd = meter.CreateDoubleCounter(name, desc, unit); break;
      case InstrumentKind::HistogramU64: h.hu = meter.CreateUInt64Histogram(name, desc, unit); break;
      case InstrumentKind::HistogramF64: h.hd = meter.CreateDoubleHistogram(name, desc, unit); break;
      case InstrumentKind::GaugeU64: {
        rss_gauge_ = meter.CreateInt64ObservableGauge(name, desc, unit);
        if (!sampler_) continue;  // nothing to read: the gauge observes nothing
        // The callback receives this object as a bare pointer, so it has to stay alive for as long
        // as the gauge can be collected.
        rss_reading_ = std::make_unique<MemoryGaugeReading>(build, *sampler_);
        rss_gauge_->AddCallback(
            [](otel::metrics::ObserverResult result, void* raw) {
              auto obs = (*static_cast<MemoryGaugeReading*>(raw))();
              if (!obs) return;  // no reading: no point rather than a zero
              // The SDK passes either an integer or a double result; this gauge was created as
              // Int64, so the integer one is taken.
              auto* r = otel::nostd::get_if<otel::nostd::shared_ptr<otel::metrics::ObserverResultT<std::int64_t>>>(&result);
              if (!r || !*r) return;
              Labels labels;
              for (const auto& [k, v] : obs->attributes) labels.push_back({k, v});
              const auto kv = otel_key_values(labels);
              (*r)->Observe(static_cast<std::int64_t>(obs->value), otel::common::KeyValueIterableView<OtelKeyValues>(kv));
            },
            rss_reading_.get());
        // This continues the loop, not the switch, so a gauge never enters `handles` and a point()
        // call with its name throws.
        continue;
      }
    }
    handles.emplace(spec.name, std::move(h));
  }
}

void OtelRecorder::point(std::string_view instrument, std::uint64_t value, const Labels& labels) {
  auto& h = handle(instrument);
  const auto kv = otel_key_values(labels);
  const otel::common::KeyValueIterableView<OtelKeyValues> view(kv);
  // bind() sets one pointer in each handle, so the order of these tests does not matter. Whole
  // numbers are also accepted by floating point instruments: 3 is recorded as 3.0.
  if (h.cu) h.cu->Add(value, view);
  else if (h.hu) h.hu->Record(value, view, otel::context::Context{});
  else if (h.cd) h.cd->Add(static_cast<double>(value), view);
  else if (h.hd) h.hd->Record(static_cast<double>(value), view, otel::context::Context{});
}
void OtelRecorder::point(std::string_view instrument, double value, const Labels& labels) {
  auto& h = handle(instrument);
  const auto kv = otel_key_values(labels);
  const otel::common::KeyValueIterableView<OtelKeyValues> view(kv);
  if (h.cd) h.cd->Add(value, view);
  else if (h.hd) h.hd->Record(value, view, otel::context::Context{});
  else throw std::logic_error("a floating point value for an integer instrument");
}
// Needs `tracer_provider` to be set. The span starts and ends inside this call, so its own
// duration does not measure the event; what it reports is in the name and the attributes.
void OtelRecorder::span(std::string_view name, const Attributes& attributes) {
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

// Looks up without inserting. A misspelled name therefore throws, where an empty handle would make
// an integer point vanish silently.
OtelRecorder::Handle& OtelRecorder::handle(std::string_view name) {
  auto it = handles.find(name);
  if (it == handles.end()) throw std::logic_error("unknown instrument " + std::string(name));
  return it->second;
}

}  // namespace velto_core::telemetry
