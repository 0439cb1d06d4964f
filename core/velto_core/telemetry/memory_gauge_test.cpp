/*
 * Gives a sampler a fake process and checks what the memory gauge's reading makes of it: nothing
 * without usage figures, otherwise whole mebibytes with three labels.
 */
#include "velto_core/telemetry/trace_sink.hpp"

#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/sysinfo/sysinfo.hpp"
#include "velto_platform/process/fake_process_info.hpp"

namespace velto_core::telemetry {
namespace {

TEST(MemoryGaugeReading, ObservesThisProcessInWholeMebibytes) {
  auto fake = std::make_shared<velto_platform::process::FakeProcessInfo>();
  fake->set_current_pid(4242);
  sysinfo::Sampler sampler(fake);
  const MemoryGaugeReading reading(std::string("0.1.0+3a9c1f2"), sampler);
  EXPECT_EQ(reading(), std::nullopt);

  // 1048575 is one byte short of a mebibyte and reads as 0, so the value is rounded down; 3u << 20
  // below is exactly 3.
  fake->set_usage(4242, velto_platform::process::ProcessUsage{1048575, 10});
  EXPECT_EQ(reading(), (GaugeObservation{0, {{"os", "linux"}, {"source", "live"}, {"build", "0.1.0+3a9c1f2"}}}));
  fake->set_usage(4242, velto_platform::process::ProcessUsage{3u << 20, 10});
  EXPECT_EQ(reading()->value, 3u);
}

}  // namespace
}  // namespace velto_core::telemetry
