// The SDK's own messages in our log, a few a minute.
#include "velto_core/telemetry/otel_log.hpp"

#include <gtest/gtest.h>
#include <opentelemetry/sdk/common/global_log_handler.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/pipeline.hpp"

namespace velto_core::telemetry {
namespace {

namespace internal_log = opentelemetry::sdk::common::internal_log;

TEST(OtelLog, APipelineSendsTheSdkMessagesToOurLog) {
  velto_base::logging::CaptureSink logs;
  auto pipeline = OtlpPipeline::build("http://127.0.0.1:9", "b", "id");
  ASSERT_TRUE(pipeline) << pipeline.error();
  internal_log::GlobalLogHandler::GetLogHandler()->Handle(internal_log::LogLevel::Error, "f.cc", 1,
                                                          "[OTLP TRACE GRPC Exporter] Export() failed", {});
  const auto found = logs.find("[OTLP TRACE GRPC Exporter] Export() failed");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].target, kOtelLogTarget);
  (*pipeline)->teardown();
}

TEST(OtelLog, AFewAMinuteThenACount) {
  velto_base::logging::CaptureSink logs;
  velto_base::clock::ManualClock clock;
  OtelLogLimiter limiter(clock);
  for (int i = 0; i < 20; ++i) limiter.handle(1, "Export() failed");
  EXPECT_EQ(logs.find("Export() failed").size(), OtelLogLimiter::kPerMinute);
  clock.advance(std::chrono::seconds(59));
  limiter.handle(1, "Export() failed");
  EXPECT_EQ(logs.find("Export() failed").size(), OtelLogLimiter::kPerMinute);
  clock.advance(std::chrono::seconds(1));
  limiter.handle(2, "Export() failed");
  const auto counted = logs.find("OpenTelemetry messages left out of the log in the last minute");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("count"), "16");
  EXPECT_EQ(logs.find("Export() failed").size(), OtelLogLimiter::kPerMinute + 1);
}

}  // namespace
}  // namespace velto_core::telemetry
