/*
 * Gives the queue sink tests short export periods and, after each test, waits up to a minute for
 * released export threads, failing the test if one remains.
 */
#include "velto_core/telemetry/otlp_queue_sink_test_support.hpp"

#include <chrono>
#include <utility>

namespace velto_core::telemetry {

void OtlpQueueSinkTest::TearDown() { EXPECT_TRUE(wait_for_released_sinks(std::chrono::seconds(60))); }

OtlpQueueSink::Options fast_queue_options(std::string ca) {
  OtlpQueueSink::Options o;
  o.pipeline.metric_interval = std::chrono::milliseconds(200);
  o.pipeline.span_delay = std::chrono::milliseconds(100);
  o.pipeline.ca_cert_path = std::move(ca);
  return o;
}

}  // namespace velto_core::telemetry
