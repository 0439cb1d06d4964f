/*
 * Supplies the fixed records that sink tests export and checks what reached a collector. The
 * figures set in the builders are the ones the check looks for, so the two change together. The
 * meeting has no build set on it; the sink has to be given 2.10.4+abc1234 as its build for the
 * meeting's points to be found. The crash sample is not looked at by the check.
 */
#include "velto_core/telemetry/sample_traces_test_support.hpp"

#include <algorithm>
#include <utility>

#include <gtest/gtest.h>

#include "velto_base/testing/eventually.hpp"
#include "velto_core/telemetry/otlp_collector_test_support.hpp"

namespace velto_core::telemetry {

trace::DictationTrace sample_dictation(std::string id) {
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

trace::MeetingTrace sample_meeting() {
  trace::MeetingTrace m;
  m.outcomes = {{trace::MeetingOutcome::Completed{}}};
  // 1500000 ms; divided by 60000 it gives the histogram sum of 25 checked below.
  m.duration_bucket_ms = 25 * 60000;
  m.engine_id = "nemotron-en";
  m.track_count = 2;
  return m;
}

crash_report::CrashTrace sample_crash() {
  crash_report::CrashTrace crash;
  crash.kind = crash_report::CrashKind::Native;
  crash.capability = trace::Capability::Both;
  crash.build = "0.1.0+3a9c1f2";
  crash.signature = "SIGSEGV@velto_core::capture";
  crash.machine = trace::MachineInfo{"linux", "cpu", 16, std::nullopt, std::nullopt};
  crash.pid = 42;
  return crash;
}

namespace {

// std::get throws if the value holds another type, so a comparison through this checks the type
// too.
template <class T>
const T& as(const OtlpValue& v) {
  return std::get<T>(v);
}

}  // namespace

using velto_base::testing::eventually;

// Polls until two spans and the meeting total are there, as the later lookups do not wait. A
// failed ASSERT only leaves this helper, so a caller that goes on afterwards must check for it.
void expect_dictation_and_meeting_arrive(OtlpCollector& c, const std::string& instance_id) {
  ASSERT_TRUE(eventually([&] { return c.spans().size() >= 2 && c.point("ravo.meetings.total", {{"os", "linux"},
      {"build", "2.10.4+abc1234"}, {"source", "live"}, {"outcome", "completed"}, {"engine", "nemotron-en"}}).has_value(); }));
  // A local copy, so the iterators below stay valid while the collector goes on receiving. Spans
  // are found by name, not by order of arrival.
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
  // A single meeting was recorded, so the sum is its own length, which falls in the bucket from 15
  // to 30.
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

}  // namespace velto_core::telemetry
