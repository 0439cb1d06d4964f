// The SDK's own messages in our log, a few a minute.
#include "velto_core/telemetry/otel_log.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/telemetry/pipeline.hpp"

namespace velto_core::telemetry {
namespace {

TEST(OtelLog, APipelineSendsTheSdkMessagesToOurLog) {
  auto pipeline = OtlpPipeline::build("http://127.0.0.1:9", "b", "id");
  ASSERT_TRUE(pipeline) << pipeline.error();
  // The handler is one setting for the whole process, so the check asks the SDK and not the
  // pipeline.
  EXPECT_TRUE(otel_log_goes_to_ours());
  (*pipeline)->teardown();
}

TEST(OtelLog, AFewAMinuteThenACount) {
  velto_base::logging::CaptureSink logs;
  velto_base::clock::ManualClock clock;
  OtelLogLimiter limiter(clock);
  // All 20 messages fall at the same instant: 5 are logged and 15 are counted as dropped.
  for (int i = 0; i < 20; ++i) limiter.handle(1, "Export() failed");
  EXPECT_EQ(logs.find("Export() failed").size(), OtelLogLimiter::kPerMinute);
  // After 59 seconds the first window is still open, so the next message is the sixteenth dropped.
  clock.advance(std::chrono::seconds(59));
  limiter.handle(1, "Export() failed");
  EXPECT_EQ(logs.find("Export() failed").size(), OtelLogLimiter::kPerMinute);
  // Now exactly 60 seconds have passed, which is enough: the next message opens a new window,
  // reports the 16 and is itself logged as the sixth.
  clock.advance(std::chrono::seconds(1));
  limiter.handle(2, "Export() failed");
  const auto counted = logs.find("OpenTelemetry messages left out of the log in the last minute");
  ASSERT_EQ(counted.size(), 1u);
  EXPECT_EQ(counted[0].field("count"), "16");
  EXPECT_EQ(logs.find("Export() failed").size(), OtelLogLimiter::kPerMinute + 1);
}

}  // namespace
}  // namespace velto_core::telemetry
