/*
 * Runs an OTLP gRPC receiver over an in-process collector and hands out its endpoint.
 */
#include "telemetry_bench_collector.hpp"

#include "velto_core/telemetry/otlp_collector_test_support.hpp"

namespace telemetry_bench {

struct LoopbackCollector::Parts {
  velto_core::telemetry::OtlpCollector collector;
  // Holds on to the collector, so it is declared after it and destroyed first.
  velto_core::telemetry::OtlpGrpcReceiver receiver{collector};
};

LoopbackCollector::LoopbackCollector() : parts_(std::make_unique<Parts>()) {}
LoopbackCollector::~LoopbackCollector() = default;

std::string LoopbackCollector::endpoint() const { return parts_->receiver.endpoint(); }

}  // namespace telemetry_bench
