// The queue sink's drain against a stalled collector, and its bounded queue.
#include "velto_core/telemetry/sinks.hpp"

#include <string>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/otlp_collector_test_support.hpp"
#include "velto_core/telemetry/otlp_queue_sink_test_support.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

TEST_F(OtlpQueueSinkTest, ADrainAfterNothingReturnsAtOnceAndAStalledCollectorTimesOut) {
  velto_base::logging::CaptureSink logs;
  OtlpCollector collector;
  OtlpGrpcReceiver receiver(collector);
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "b", fast_queue_options());
  ASSERT_TRUE(sink.has_value());
  (*sink)->drain(std::chrono::milliseconds(1));
  EXPECT_TRUE(logs.events().empty());
  collector.stall(true);
  (*sink)->record_dictation(sample_dictation("t-2"));
  (*sink)->drain(std::chrono::milliseconds(50));
  auto w = logs.find("the OTLP event queue did not drain in time; unexported events are lost");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field("timeout"), "50ms");
  // Nothing acknowledged: the next drain waits again.
  (*sink)->drain(std::chrono::milliseconds(50));
  EXPECT_EQ(logs.find("the OTLP event queue did not drain in time; unexported events are lost").size(), 2u);
  // Releasing the sink while its thread is stuck does not wait for it here.
  sink->reset();
  collector.stall(false);
}

TEST_F(OtlpQueueSinkTest, AFullQueueDropsTheOldestAndCounts) {
  velto_base::logging::CaptureSink logs;
  OtlpCollector collector;
  OtlpGrpcReceiver receiver(collector);
  auto o = fast_queue_options();
  o.capacity = 2;
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "b", o);
  ASSERT_TRUE(sink.has_value());
  collector.stall(true);
  // A drain request ahead of the records holds the export thread in a flush against the stalled
  // collector, so nothing is taken off the queue while the records arrive: it keeps two of six.
  (*sink)->record_dictation(sample_dictation("t-0"));
  (*sink)->drain(std::chrono::milliseconds(1));
  for (int i = 1; i <= 6; ++i) (*sink)->record_dictation(sample_dictation("t-" + std::to_string(i)));
  EXPECT_GE((*sink)->dropped(), 4u);
  EXPECT_EQ(logs.find("the OTLP event queue is full; the oldest records are dropped and counted").size(), 1u);
  collector.stall(false);
}

}  // namespace
}  // namespace velto_core::telemetry
