// The program's trace sink as the settings choose it, and what choosing it logs.
#include "velto_core/telemetry/sinks.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/otlp_queue_sink_test_support.hpp"

namespace velto_core::telemetry {
namespace {

// A queue sink made here is released like the queue sink tests' own.
using MakeTraceSinkTest = OtlpQueueSinkTest;

TEST_F(MakeTraceSinkTest, OffIsTheLogSinkAloneAndABrokenEndpointFallsOpen) {
  velto_base::logging::CaptureSink logs;
  auto off = make_trace_sink(false, "https://x.example", "b", nullptr);
  EXPECT_NE(dynamic_cast<telemetry::TracingTraceSink*>(off.get()), nullptr);
  // No service to report to (a build without one): the log sink alone, and no attempt.
  auto none = make_trace_sink(true, "", "b", nullptr);
  EXPECT_NE(dynamic_cast<telemetry::TracingTraceSink*>(none.get()), nullptr);
  EXPECT_EQ(logs.find("this build has no telemetry service; usage figures stay on this computer").size(), 1u);
  auto broken = make_trace_sink(true, "http://", "b", nullptr);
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
