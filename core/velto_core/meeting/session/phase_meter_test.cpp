/*
 * Drives a PhaseMeter with a manual clock and scripted process readings, so that each expected
 * figure can be worked out by hand. A test sets the readings in the sampler, moves the clock, then
 * calls sample or tick, and finish gives the report. The rig ties these together: the meter reads
 * through the same sampler, server id and clock that the test changes.
 */
#include "velto_core/meeting/session/phase_meter.hpp"

#include <map>

#include <gtest/gtest.h>

namespace velto_core::meeting::session {
namespace {

using namespace std::chrono_literals;

struct ScriptedSampler final : ProcessSampler {
  std::optional<ProcessReading> self{ProcessReading{100, 0}};
  std::map<std::uint32_t, ProcessReading> others;
  std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> webview;
  int calls = 0;
  // Only readings of this process are counted, so calls tells how many times the meter sampled.
  std::optional<ProcessReading> sample_self() override {
    ++calls;
    return self;
  }
  std::optional<ProcessReading> sample_process(std::uint32_t pid) override {
    auto it = others.find(pid);
    return it == others.end() ? std::nullopt : std::optional<ProcessReading>(it->second);
  }
  std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> sample_webview_processes() override { return webview; }
};

struct MeterRig {
  velto_base::clock::ManualClock clock;
  std::shared_ptr<ScriptedSampler> sampler = std::make_shared<ScriptedSampler>();
  std::optional<std::uint32_t> server;
  // Declared last because it is built from the members above. The lambda reads server at each call
  // through this, so a test can change the server mid-phase, and the rig must stay where it was
  // built.
  PhaseMeter meter{sampler, [this] { return server; }, clock};
};

TEST(PhaseMeter, PeaksCpuAndTheStartupWindow) {
  MeterRig rig;
  rig.meter.start(trace::MeetingPhase::Recording);
  rig.sampler->self = ProcessReading{150, 40};
  rig.clock.advance(10s);
  rig.meter.sample();
  rig.sampler->self = ProcessReading{300, 30};  // a reading that went back adds nothing
  rig.clock.advance(20s);
  rig.meter.sample();
  rig.sampler->self = ProcessReading{120, 90};
  rig.clock.advance(500ms);
  const auto r = rig.meter.finish();
  EXPECT_EQ(r.wall_ms, 30'500u);
  // The reading falls from 40 to 30 and then rises to 90. The lower reading becomes the new base,
  // so the last step adds 90 - 30 = 60. That step comes from finish, which takes a reading of its
  // own.
  EXPECT_EQ(r.cpu_ms, 40u + 60u);
  EXPECT_EQ(r.rss_start_mb, 100u);
  // The 150 read at 10 s falls inside the startup window; the 300 read at 30 s counts only for the
  // whole phase.
  EXPECT_EQ(r.rss_startup_peak_mb, 150u);
  EXPECT_EQ(r.rss_peak_mb, 300u);
  EXPECT_FALSE(r.sidecar_cpu_ms.has_value());
  EXPECT_FALSE(r.webview_cpu_ms.has_value());
  rig.sampler->self = ProcessReading{999, 999};
  rig.meter.sample();
  EXPECT_EQ(rig.meter.finish(), r);
  EXPECT_FALSE(rig.meter.resident_mb().has_value());
}

TEST(PhaseMeter, TicksSampleEverySecondAtFirstThenEveryFiveSeconds) {
  MeterRig rig;
  rig.meter.start(trace::MeetingPhase::PostStop);
  for (int i = 0; i < 4 * 20; ++i) {  // 20 s of 250 ms ticks
    rig.clock.advance(250ms);
    rig.meter.tick();
  }
  EXPECT_EQ(rig.sampler->calls, 1 + 19);  // at 20 s the phase is old enough for the slower pace
  for (int i = 0; i < 4 * 20; ++i) {
    rig.clock.advance(250ms);
    rig.meter.tick();
  }
  // The last quick sample was at 19 s, so the slower ones fall at 24, 29, 34 and 39 s.
  EXPECT_EQ(rig.sampler->calls, 1 + 19 + 4);
}

TEST(PhaseMeter, ANewServerProcessAndNewWebViewProcessesStartFresh) {
  MeterRig rig;
  rig.server = 10;
  rig.sampler->others[10] = ProcessReading{500, 1000};
  rig.sampler->webview = {{{1, 100}}};
  rig.meter.start(trace::MeetingPhase::Notes);
  rig.sampler->others[10] = ProcessReading{600, 1500};
  rig.sampler->webview = {{{1, 150}, {2, 70}}};
  rig.meter.sample();
  rig.server = 11;  // the server restarted: its first reading is a baseline
  rig.sampler->others[11] = ProcessReading{400, 9000};
  rig.meter.sample();
  const auto r = rig.meter.finish();
  EXPECT_EQ(r.sidecar_cpu_ms, 500u);
  EXPECT_EQ(r.sidecar_rss_peak_mb, 600u);
  // Process 1 adds 150 - 100 = 50. Process 2 was absent at the start, so its whole 70 counts,
  // unlike a new server's first reading.
  EXPECT_EQ(r.webview_cpu_ms, 50u + 70u);
}

}  // namespace
}  // namespace velto_core::meeting::session
