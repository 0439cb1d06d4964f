// What the log sink writes of a panic with every text, and of a trace it cannot write.
#include "velto_core/telemetry/trace_sink.hpp"

#include <limits>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/sample_traces_test_support.hpp"

namespace velto_core::telemetry {
namespace {

namespace logging = velto_base::logging;

// The capture sink must exist before the crash is recorded, or the event would be missed. The test
// then takes the first "crash_report" event and checks its "crash" field as one JSON text.
TEST(TracingTraceSink, WritesAPanicWithFramesAndEveryText) {
  logging::CaptureSink capture;
  auto crash = sample_crash();
  crash.kind = crash_report::CrashKind::Panic;
  crash.capability = trace::Capability::Unknown;
  crash.frames = {"velto_core::a", "velto_core::b"};
  crash.thread = "velto-audio-worker";
  crash.message = "index out of range";
  TracingTraceSink().record_crash(crash);
  const auto text = capture.find("crash_report").at(0).field("crash");
  EXPECT_TRUE(text.starts_with("{\"kind\":\"panic\",\"capability\":\"unknown\",")) << text;
  // The thread, frames, location and message are matched as one run, which also pins their order.
  // The sample has no location, so that member is written as null rather than left out.
  EXPECT_NE(text.find("\"thread\":\"velto-audio-worker\",\"frames\":[\"velto_core::a\",\"velto_core::b\"],"
                      "\"location\":null,\"message\":\"index out of range\""),
            std::string::npos)
      << text;
}

TEST(TracingTraceSink, AnUnwritableTraceIsLoggedAsAnError) {
  logging::CaptureSink capture;
  trace::DictationTrace trace;
  // An absent score would be written as null, but a present infinite one makes the quality codec
  // refuse the whole trace.
  trace.quality.judge_score = std::numeric_limits<float>::infinity();
  TracingTraceSink().record_dictation(std::move(trace));
  const auto events = capture.events();
  // Stops the test here unless there is exactly one event, because the next lines index into the
  // list.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, logging::Level::Error);
  EXPECT_EQ(events[0].message, "failed to serialize dictation trace");
  EXPECT_TRUE(events[0].field("err").starts_with("QualityInfo.judge_score is not finite (inf)")) << events[0].field("err");
}

}  // namespace
}  // namespace velto_core::telemetry
