/*
 * Builds the span half of a pipeline. Spans that the recorder ends wait in the batch processor's
 * queue, and its worker thread hands them to the exporter after the delay, or earlier when enough
 * have gathered. The returned half owns the provider, and through it the processor and the
 * exporter, while the recorder gets only a pointer.
 */
#include <opentelemetry/sdk/trace/batch_span_processor_factory.h>
#include <opentelemetry/sdk/trace/batch_span_processor_options.h>
#include <opentelemetry/sdk/trace/tracer_provider.h>
#include <opentelemetry/sdk/trace/tracer_provider_factory.h>

#include "velto_core/telemetry/otel_halves.hpp"
#include "velto_core/telemetry/otel_recorder.hpp"

namespace velto_core::telemetry {
namespace {

class OtelSpans final : public OtelHalf {
 public:
  explicit OtelSpans(std::unique_ptr<opentelemetry::sdk::trace::TracerProvider> provider) : provider_(std::move(provider)) {}
  bool force_flush(std::chrono::microseconds timeout) override { return provider_->ForceFlush(timeout); }
  bool shutdown(std::chrono::microseconds timeout) override { return provider_->Shutdown(timeout); }
  opentelemetry::sdk::trace::TracerProvider& provider() { return *provider_; }

 private:
  std::unique_ptr<opentelemetry::sdk::trace::TracerProvider> provider_;
};

}  // namespace

std::unique_ptr<OtelHalf> make_otel_spans(const opentelemetry::sdk::resource::Resource& resource,
                                          std::unique_ptr<opentelemetry::sdk::trace::SpanExporter> exporter,
                                          std::chrono::milliseconds delay, OtelRecorder& recorder) {
  namespace sdkt = opentelemetry::sdk::trace;
  sdkt::BatchSpanProcessorOptions bo;  // queue 2048, batches of 512
  bo.schedule_delay_millis = delay;
  auto processor = sdkt::BatchSpanProcessorFactory::Create(std::move(exporter), bo);
  auto spans = std::make_unique<OtelSpans>(sdkt::TracerProviderFactory::Create(std::move(processor), resource));
  // The provider lives on the heap, so the pointer survives the return of `spans`, but not the
  // destruction of the half: no span may be recorded after that.
  recorder.tracer_provider = &spans->provider();
  return spans;
}

}  // namespace velto_core::telemetry
