#include "telemetry_bench_collector.hpp"

#include "velto_base/testing/otlp_collector.hpp"

namespace telemetry_bench {

struct LoopbackCollector::Parts {
  velto_base::testing::OtlpCollector collector;
  velto_base::testing::OtlpGrpcReceiver receiver{collector};
};

LoopbackCollector::LoopbackCollector() : parts_(std::make_unique<Parts>()) {}
LoopbackCollector::~LoopbackCollector() = default;

std::string LoopbackCollector::endpoint() const { return parts_->receiver.endpoint(); }

}  // namespace telemetry_bench
