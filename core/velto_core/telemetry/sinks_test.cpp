/*
 * Checks how telemetry sinks pass calls on and how failures are contained. CountingSink stands
 * behind the forwarding and fan-out sinks and counts what reaches it, while ThrowingRecorder takes
 * the place of the export side and fails part way through a record. CaptureSink collects the log
 * events, so the tests can compare both the number and the text of the warnings. The last test
 * covers the endpoint check that tells loopback addresses from others.
 */
#include "velto_core/telemetry/sinks.hpp"

#include "velto_core/telemetry/forwarding_sink.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

// Changes the trace id it receives, so a trace shared between two sinks would show the suffix
// twice. Each counting method notes the call before it may throw, so a throwing sink still counts
// it.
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
  // The lambda captures `installed` by reference, so the assignments below change what the handle
  // finds on its next call.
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
  // The throwing sink comes first: if its exception ended the loop, `good` would receive nothing.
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
  // Three calls, each failing once in `bad`, give three warnings in call order: meeting, drain,
  // dictation. The ASSERT also guards the indexing below.
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_NE(warnings[0].find("while recording a meeting trace -- swallowed"), std::string::npos);
  EXPECT_NE(warnings[1].find("while recording a drain -- swallowed"), std::string::npos);
  // The thrown text must not appear in a warning; only the kind of record may.
  for (const auto& w : warnings) EXPECT_EQ(w.find("payload"), std::string::npos);
  // With no sinks the loop has nothing to do, and the call must simply return.
  FanOutTraceSink empty({});
  empty.record_meeting({});
}

class ThrowingRecorder final : public Recorder {
 public:
  void point(std::string_view, std::uint64_t, const Labels&) override {
    // The counter rises before the test, so the failing call is counted: the first point succeeds
    // and the second leaves `points` at 2.
    if (++points == 2) throw std::runtime_error("second point");
  }
  // Hands over to the integer overload so that both kinds of point share one counter and the
  // second of either kind throws.
  void point(std::string_view n, double v, const Labels& l) override { point(n, static_cast<std::uint64_t>(v), l); }
  void span(std::string_view, const Attributes&) override { ++spans; }
  int points = 0;
  int spans = 0;
};

TEST(OtlpRecordingFrame, AFailureKeepsEarlierPointsWritesNoSpanAndLogsOnce) {
  velto_base::logging::CaptureSink logs;
  ThrowingRecorder r;
  TelemetryEvent e{sample_dictation("t-9")};
  record_event(r, "b", trace::MachineInfo{"linux"}, e);
  // Exactly 2 shows that the export stopped at the failing point. No span is written, because the
  // exception leaves the export before it reaches one.
  EXPECT_EQ(r.points, 2);
  EXPECT_EQ(r.spans, 0);
  const auto w = logs.find(
      "OTLP export panicked while recording a dictation trace -- swallowed, telemetry infrastructure carve-out (not a "
      "pipeline stage rule 2 covers; F-86 fix batch A, ARCH-6)");
  ASSERT_EQ(w.size(), 1u);
  EXPECT_EQ(w[0].field("trace_id"), "t-9");
}

TEST(Loopback, OnlyThisMachineGetsAPlainChannel) {
  for (const char* yes : {"http://127.0.0.1:4317", "localhost:4317", "http://[::1]:4317", "127.9.9.9"}) EXPECT_TRUE(is_loopback_endpoint(yes)) << yes;
  // "127.0.0.1.example" is a host name that merely begins like a loopback address, so comparing
  // prefixes would not be enough.
  for (const char* no : {"http://collector.example:4317", "http://127.0.0.1.example", "http://10.0.0.1", ""}) EXPECT_FALSE(is_loopback_endpoint(no)) << no;
}

}  // namespace
}  // namespace velto_core::telemetry
