// The queue sink exports over HTTPS and gRPC; how it drains and drops is in
// otlp_queue_sink_drain_test.cpp, and how the program's sink is chosen in make_trace_sink_test.cpp.
#include "velto_core/telemetry/sinks.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/telemetry/otlp_collector_test_support.hpp"
#include "velto_core/telemetry/otlp_queue_sink_test_support.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

TEST_F(OtlpQueueSinkTest, ADictationAndAMeetingArriveOverHttpsWithProtobuf) {
  velto_base::testing::TempDir dir;
  OtlpCollector collector;
  OtlpHttpsReceiver receiver(collector, dir.path().string());
  ASSERT_TRUE(receiver.ok());
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234", fast_queue_options(receiver.ca_cert()));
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
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234", fast_queue_options());
  ASSERT_TRUE(sink.has_value()) << sink.error();
  (*sink)->record_dictation(sample_dictation("t-1"));
  (*sink)->record_meeting(sample_meeting());
  (*sink)->drain(std::chrono::seconds(10));
  expect_dictation_and_meeting_arrive(collector, (*sink)->instance_id());
}

}  // namespace
}  // namespace velto_core::telemetry
