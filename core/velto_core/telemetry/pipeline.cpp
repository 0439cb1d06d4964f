/*
 * Assembles one export pipeline and controls its flushing and shutdown. Building goes from log
 * routing through machine facts, resource and exporters to a span half and a metric half, both of
 * which are handed the same recorder. Callers then record through that recorder, flush on demand
 * and tear down once, either explicitly or through the destructor.
 */
#include "velto_core/telemetry/pipeline.hpp"

#include <opentelemetry/sdk/resource/resource.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/log_target.hpp"
#include "velto_core/telemetry/otel_halves.hpp"
#include "velto_core/telemetry/otel_log.hpp"
#include "velto_core/telemetry/otel_recorder.hpp"
#include "velto_core/telemetry/otlp_exporters.hpp"
#include "velto_core/trace/machine_probe.hpp"

namespace velto_core::telemetry {

struct OtlpPipeline::State {
  std::string build;
  trace::MachineInfo machine;
  // Declared before the two halves, so this reference is released after they are destroyed.
  std::shared_ptr<sysinfo::Sampler> sampler;
  std::unique_ptr<OtelHalf> spans;
  std::unique_ptr<OtelHalf> metrics;
  OtelRecorder recorder;  // its instruments go before the providers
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
  // Before any provider exists, so even its first complaint goes to our log.
  route_otel_log_to_ours();
  auto state = std::make_unique<State>();
  state->build = std::string(build);
  state->sampler = options.sampler;
  // Without a sampler the machine facts are built from the OS name alone.
  state->machine = options.sampler ? trace::machine_info(trace::kOsName, *options.sampler) : trace::MachineInfo{trace::kOsName};

  // The SDK's own attributes and the standard detectors first; ours always win.
  auto resource = opentelemetry::sdk::resource::Resource::Create(
      {{"service.name", std::string("ravo")}, {"service.instance.id", std::string(instance_id)}});

  auto exporters = make_otlp_exporters(endpoint, options.ca_cert_path);
  // Both halves are still null here. Returning before an OtlpPipeline wraps the state matters,
  // because its destructor runs teardown, which uses both halves without a null check.
  if (!exporters) return std::unexpected(std::move(exporters.error()));

  state->spans = make_otel_spans(resource, std::move(exporters->spans), options.span_delay, state->recorder);

  state->metrics = make_otel_metrics(resource, std::move(exporters->metrics), options.metric_interval, state->build,
                                     state->sampler, state->recorder);
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<OtlpPipeline>(new OtlpPipeline(std::move(state)));
}

std::expected<void, std::string> OtlpPipeline::force_flush() {
  // Each half gets twice the export timeout, 4 seconds, so a full flush can take about 8. A caller
  // with a shorter limit may give up while this is still running.
  if (!state_->spans->force_flush(std::chrono::duration_cast<std::chrono::microseconds>(kExportTimeout * 2))) {
    return std::unexpected(std::string("the OTLP span pipeline did not flush"));
  }
  if (!state_->metrics->force_flush(std::chrono::duration_cast<std::chrono::microseconds>(kExportTimeout * 2))) {
    return std::unexpected(std::string("the OTLP metric pipeline did not flush"));
  }
  return {};
}

void OtlpPipeline::teardown() {
  if (!state_ || state_->torn_down) return;
  // Set before the shutdowns, so a failed one is not tried again when the destructor calls
  // teardown a second time.
  state_->torn_down = true;
  if (!state_->spans->shutdown(kSpanShutdownLimit)) {
    velto_base::logging::warn(kTarget, "OTLP tracer provider shutdown failed (fail-open, nothing lost but the last unflushed batch)",
                  {{"err", "the span pipeline did not shut down within its limit"}});
  }
  // Runs even when the span shutdown failed, unlike force_flush, which stops at the first failure.
  // The limits add up to 9 seconds, 5 for spans and 4 for metrics.
  if (!state_->metrics->shutdown(std::chrono::duration_cast<std::chrono::microseconds>(kExportTimeout * 2))) {
    velto_base::logging::warn(kTarget, "OTLP meter provider shutdown failed (fail-open, nothing lost but the last unflushed batch)",
                  {{"err", "the metric pipeline did not shut down within its limit"}});
  }
}

}  // namespace velto_core::telemetry
