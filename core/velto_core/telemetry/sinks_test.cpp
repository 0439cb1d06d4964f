#include "velto_core/telemetry/sinks.hpp"

#include "velto_core/telemetry/forwarding_sink.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/otlp_collector.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::telemetry {
namespace {

class CountingSink final : public telemetry::TraceSink {
 public:
  explicit CountingSink(bool throws) : throws_(throws) {}
  void record_dictation(trace::DictationTrace t) override {
    t.trace_id += "-changed";
    dictations.push_back(std::move(t));
    maybe_throw();
  }
  void record_meeting(const trace::MeetingTrace&) override {
    ++meetings;
    maybe_throw();
  }
  void record_notes(const trace::MeetingNotesReport&) override {}
  void record_crash(const crash_report::CrashTrace&) override {}
  void record_calendar_signal(const CalendarSignal&) override {}
  void record_usage_signal(const UsageSignal&) override {}
  void record_speed_check(const SpeedCheckReport&) override {}
  void drain(std::chrono::nanoseconds) override {
    ++drains;
    maybe_throw();
  }
  std::vector<trace::DictationTrace> dictations;
  int meetings = 0;
  int drains = 0;

 private:
  void maybe_throw() {
    if (throws_) throw std::runtime_error("payload that must not be logged");
  }
  bool throws_;
};

TEST(ForwardingTraceSink, EachCallGoesToTheSinkInstalledAtThatMoment) {
  auto first = std::make_shared<CountingSink>(false);
  auto second = std::make_shared<CountingSink>(false);
  SharedTraceSink installed = first;
  ForwardingTraceSink handle([&] { return installed; });
  handle.record_meeting({});
  installed = second;  // the telemetry setting changed
  handle.record_meeting({});
  handle.drain(std::chrono::seconds(1));
  installed = nullptr;  // nothing installed: the call goes nowhere
  handle.record_meeting({});
  handle.drain(std::chrono::seconds(1));
  EXPECT_EQ(first->meetings, 1);
  EXPECT_EQ(second->meetings, 1);
  EXPECT_EQ(first->drains, 0);
  EXPECT_EQ(second->drains, 1);
}

TEST(FanOutTraceSink, AThrowingSinkIsLoggedOnceAndTheOthersStillRun) {
  velto_base::logging::CaptureSink logs;
  auto bad = std::make_shared<CountingSink>(true);
  auto good = std::make_shared<CountingSink>(false);
  FanOutTraceSink fan({bad, good});
  fan.record_meeting({});
  fan.drain(std::chrono::seconds(1));
  trace::DictationTrace t;
  t.trace_id = "t";
  fan.record_dictation(t);
  EXPECT_EQ(good->meetings, 1);
  EXPECT_EQ(good->drains, 1);
  ASSERT_EQ(good->dictations.size(), 1u);
  EXPECT_EQ(good->dictations[0].trace_id, "t-changed");  // its own copy, not the sibling's
  const auto events = logs.events();
  std::vector<std::string> warnings;
  for (const auto& e : events) {
    if (e.level == velto_base::logging::Level::Warn) warnings.push_back(e.message);
  }
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("while recording a meeting trace -- swallowed"), std::string::npos);
  EXPECT_NE(warnings[1].find("while recording a drain -- swallowed"), std::string::npos);
  for (const auto& w : warnings) EXPECT_EQ(w.find("payload"), std::string::npos);
  FanOutTraceSink empty({});
  empty.record_meeting({});
}

class ThrowingRecorder final : public Recorder {
 public:
  void point(std::string_view, std::uint64_t, const Labels&) override {
    if (++points == 2) throw std::runtime_error("second point");
  }
  void point(std::string_view n, double v, const Labels& l) override { point(n, static_cast<std::uint64_t>(v), l); }
  void span(std::string_view, const Attributes&) override { ++spans; }
  int points = 0;
  int spans = 0;
};

trace::DictationTrace dictation(std::string id) {
  trace::DictationTrace t;
  t.trace_id = std::move(id);
  t.build = "2.10.4+abc1234";
  t.machine.os = "linux";
  t.engine = {"nemotron", "nemotron-en", "cpu"};
  t.outcome = trace::DictationOutcome::Pasted;
  t.asr_strategy = trace::AsrStrategy::Streaming;
  t.words_dictated = 7;
  t.timings_ms.e2e = 640;
  return t;
}

trace::MeetingTrace meeting() {
  trace::MeetingTrace m;
  m.outcomes = {{trace::MeetingOutcome::Completed{}}};
  m.duration_bucket_ms = 25 * 60000;
  m.engine_id = "nemotron-en";
  m.track_count = 2;
  return m;
}

TEST(OtlpRecordingFrame, AFailureKeepsEarlierPointsWritesNoSpanAndLogsOnce) {
  velto_base::logging::CaptureSink logs;
  ThrowingRecorder r;
  TelemetryEvent e{dictation("t-9")};
  record_event(r, "b", trace::MachineInfo{"linux"}, e);
  EXPECT_EQ(r.points, 2);
  EXPECT_EQ(r.spans, 0);
  const auto w = logs.find(
      "OTLP export panicked while recording a dictation trace -- swallowed, telemetry infrastructure carve-out (not a "
      "pipeline stage rule 2 covers; F-86 fix batch A, ARCH-6)");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field("trace_id"), "t-9");
}

template <class T>
const T& as(const velto_base::testing::OtlpValue& v) {
  return std::get<T>(v);
}

using velto_base::testing::eventually;

void expect_dictation_and_meeting_arrive(velto_base::testing::OtlpCollector& c, const std::string& instance_id) {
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
  velto_base::testing::OtlpCollector collector;
  velto_base::testing::OtlpHttpsReceiver receiver(collector, dir.path().string());
  ASSERT_TRUE(receiver.ok());
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234", fast(receiver.ca_cert()));
  ASSERT_TRUE(sink.has_value()) << sink.error();
  EXPECT_EQ((*sink)->instance_id().size(), 20u);
  (*sink)->record_dictation(dictation("t-1"));
  (*sink)->record_meeting(meeting());
  (*sink)->drain(std::chrono::seconds(10));
  expect_dictation_and_meeting_arrive(collector, (*sink)->instance_id());
  for (const auto& h : collector.authorization_headers()) EXPECT_EQ(h, "");  // this build has no ingest token
}

TEST_F(OtlpQueueSinkTest, ADictationAndAMeetingArriveOverGrpc) {
  velto_base::testing::OtlpCollector collector;
  velto_base::testing::OtlpGrpcReceiver receiver(collector);
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "2.10.4+abc1234", fast());
  ASSERT_TRUE(sink.has_value()) << sink.error();
  (*sink)->record_dictation(dictation("t-1"));
  (*sink)->record_meeting(meeting());
  (*sink)->drain(std::chrono::seconds(10));
  expect_dictation_and_meeting_arrive(collector, (*sink)->instance_id());
}

TEST_F(OtlpQueueSinkTest, ADrainAfterNothingReturnsAtOnceAndAStalledCollectorTimesOut) {
  velto_base::logging::CaptureSink logs;
  velto_base::testing::OtlpCollector collector;
  velto_base::testing::OtlpGrpcReceiver receiver(collector);
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "b", fast());
  ASSERT_TRUE(sink.has_value());
  (*sink)->drain(std::chrono::milliseconds(1));
  EXPECT_TRUE(logs.events().empty());
  collector.stall(true);
  (*sink)->record_dictation(dictation("t-2"));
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
  velto_base::testing::OtlpCollector collector;
  velto_base::testing::OtlpGrpcReceiver receiver(collector);
  auto o = fast();
  o.capacity = 2;
  auto sink = OtlpQueueSink::spawn(receiver.endpoint(), "b", o);
  ASSERT_TRUE(sink.has_value());
  collector.stall(true);
  // A drain request ahead of the records holds the export thread in a flush against the stalled
  // collector, so nothing is taken off the queue while the records arrive: it keeps two of six.
  (*sink)->record_dictation(dictation("t-0"));
  (*sink)->drain(std::chrono::milliseconds(1));
  for (int i = 1; i <= 6; ++i) (*sink)->record_dictation(dictation("t-" + std::to_string(i)));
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

TEST(Loopback, OnlyThisMachineGetsAPlainChannel) {
  for (const char* yes : {"http://127.0.0.1:4317", "localhost:4317", "http://[::1]:4317", "127.9.9.9"}) EXPECT_TRUE(is_loopback_endpoint(yes)) << yes;
  for (const char* no : {"http://collector.example:4317", "http://127.0.0.1.example", "http://10.0.0.1", ""}) EXPECT_FALSE(is_loopback_endpoint(no)) << no;
}

}  // namespace
}  // namespace velto_core::telemetry
