#include "velto_core/telemetry/sinks.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/telemetry/otlp_collector_test_support.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

// Every test that starts a queue sink lets its export thread finish before the next test.
struct OtlpQueueSinkTest : ::testing::Test {
  void TearDown() override { EXPECT_TRUE(wait_for_released_sinks(std::chrono::seconds(60))); }
};
using MakeTraceSinkTest = OtlpQueueSinkTest;

OtlpQueueSink::Options fast(std::string ca = {}) {
  OtlpQueueSink::Options o;
  o.pipeline.metric_interval = std::chrono::milliseconds(200);
  o.pipeline.span_delay = std::chrono::milliseconds(100);
  o.pipeline.ca_cert_path = std::move(ca);
  return o;
}

TEST_F(OtlpQueueSinkTest, ADictationAndAMeetingArriveOverHttpsWithProtobuf) {
  velto_base::testing::TempDir dir;
  OtlpCollector collector;
  OtlpHttpsReceiver receiver(collector, dir.path().string());
  ASSERT_TRUE(receiver.ok());
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234", fast(receiver.ca_cert()));
  ASSERT_TRUE(sink.has_value()) << sink.error();
  EXPECT_EQ((*sink)->instance_id().size(), 20u);
  (*sink)->record_dictation(sample_dictation("t-1"));
  (*sink)->record_meeting(sample_meeting());
  (*sink)->drain(std::chrono::seconds(10));
  expect_dictation_and_meeting_arrive(collector, (*sink)->instance_id());
  for (const auto& h : collector.authorization_headers()) EXPECT_EQ(h, "");  // this build has no ingest token
}

TEST_F(OtlpQueueSinkTest, ADictationAndAMeetingArriveOverGrpc) {
  OtlpCollector collector;
  OtlpGrpcReceiver receiver(collector);
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234", fast());
  ASSERT_TRUE(sink.has_value()) << sink.error();
  (*sink)->record_dictation(sample_dictation("t-1"));
  (*sink)->record_meeting(sample_meeting());
  (*sink)->drain(std::chrono::seconds(10));
  expect_dictation_and_meeting_arrive(collector, (*sink)->instance_id());
}

TEST_F(OtlpQueueSinkTest, ADrainAfterNothingReturnsAtOnceAndAStalledCollectorTimesOut) {
  velto_base::logging::CaptureSink logs;
  OtlpCollector collector;
  OtlpGrpcReceiver receiver(collector);
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "b", fast());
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
  auto o = fast();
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

TEST_F(MakeTraceSinkTest, OffIsTheLogSinkAloneAndABrokenEndpointFallsOpen) {
  velto_base::logging::CaptureSink logs;
  auto off = make_trace_sink(false, "https://x.example", "b", nullptr);
  EXPECT_NE(dynamic_cast<telemetry::TracingTraceSink*>(off.get()), nullptr);
  auto broken = make_trace_sink(true, "", "b", nullptr);
  EXPECT_NE(dynamic_cast<telemetry::TracingTraceSink*>(broken.get()), nullptr);
  EXPECT_EQ(logs.events().back().level, velto_base::logging::Level::Error);
  EXPECT_FALSE(logs.events().back().field("err").empty());
  // Credentials in the endpoint never reach the log.
  auto on = make_trace_sink(true, "https://user:pw@127.0.0.1:9/base?token=abc", "b", nullptr);
  EXPECT_NE(dynamic_cast<FanOutTraceSink*>(on.get()), nullptr);
  auto enabled = logs.find("OTLP telemetry publication enabled");
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_EQ(enabled[0].field("endpoint"), "https://127.0.0.1:9/base");
}

}  // namespace
}  // namespace velto_core::telemetry
