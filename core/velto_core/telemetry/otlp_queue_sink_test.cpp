#include "velto_core/telemetry/sinks.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/telemetry/otlp_collector_test_support.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

template <class T>
const T& as(const OtlpValue& v) {
  return std::get<T>(v);
}

using velto_base::testing::eventually;

void expect_dictation_and_meeting_arrive(OtlpCollector& c, const std::string& instance_id) {
  ASSERT_TRUE(eventually([&] { return c.spans().size() >= 2 && c.point("ravo.meetings.total", {{"os", "linux"},
      {"build", "2.10.4+abc1234"}, {"source", "live"}, {"outcome", "completed"}, {"engine", "nemotron-en"}}).has_value(); }));
  const auto spans = c.spans();
  auto d = std::find_if(spans.begin(), spans.end(), [](const auto& s) { return s.name == "dictation_complete"; });
  ASSERT_NE(d, spans.end());
  EXPECT_EQ(d->scope, "ravo");
  EXPECT_EQ(as<std::string>(*d->find("ravo.trace_id")), "t-1");
  EXPECT_EQ(as<std::int64_t>(*d->find("ravo.words_dictated")), 7);
  EXPECT_EQ(as<bool>(*d->find("ravo.segmented")), false);
  EXPECT_EQ(as<std::int64_t>(*d->find("ravo.timings_ms.e2e")), 640);
  EXPECT_EQ(as<std::string>(d->resource.at("service.name")), "ravo");
  EXPECT_EQ(as<std::string>(d->resource.at("service.instance.id")), instance_id);
  auto m = std::find_if(spans.begin(), spans.end(), [](const auto& s) { return s.name == "meeting_complete"; });
  ASSERT_NE(m, spans.end());
  EXPECT_EQ(as<std::int64_t>(*m->find("ravo.meeting.outcome.completed")), 1);

  const auto total = c.point("ravo.dictations.total", {{"build", "2.10.4+abc1234"}, {"os", "linux"}, {"outcome", "pasted"},
                                                       {"asr_model", "nemotron-en"}, {"source", "live"}, {"asr_strategy", "streaming"}});
  ASSERT_TRUE(total.has_value());
  EXPECT_EQ(total->kind, "sum");
  EXPECT_EQ(total->value, 1);
  EXPECT_EQ(total->description, "Completed dictations, by outcome.");
  const auto minutes = c.point("ravo.meeting.recorded_minutes", {{"os", "linux"}, {"build", "2.10.4+abc1234"}, {"source", "live"}});
  ASSERT_TRUE(minutes.has_value());
  EXPECT_EQ(minutes->kind, "histogram");
  EXPECT_EQ(minutes->sum, 25);
  EXPECT_EQ(minutes->bounds, (std::vector<double>{1, 2, 5, 10, 15, 30, 45, 60, 90, 120, 180, 240}));
  const auto stage = c.point("ravo.stage.duration", {{"build", "2.10.4+abc1234"}, {"os", "linux"}, {"outcome", "pasted"},
                                                     {"asr_model", "nemotron-en"}, {"source", "live"}, {"asr_strategy", "streaming"}, {"stage", "e2e"}});
  ASSERT_TRUE(stage.has_value());
  EXPECT_EQ(stage->unit, "ms");
}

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
