// The level monitor on the capture path: ticks from the fake audio host's tone.
#include "velto_app_lib/level_meter/level_meter.hpp"

#include <gtest/gtest.h>

#include "velto_app_lib/level_meter/level_meter_test_support.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/capture_test_support.hpp"
#include "velto_core/capture/clip.hpp"
#include "velto_core/capture/denoise.hpp"

namespace velto_app_lib::level_meter {
namespace {

using namespace std::chrono_literals;
using testing::Events;
namespace ct = velto_core::capture::testing;

TEST(MonitorOnAMicrophone, TicksFromTheFakeHostsTone) {
  // The override outlives this statement, so the test passes an empty model near its end, after
  // the monitor's thread has been joined.
  velto_core::capture::override_denoiser_model(ct::read_model("denoiser_identity.onnx"));
  ct::FakeHostScope scope;
  scope.host->add_device(ct::mic("mic", "Desk Mic", 48000, 1));
  scope.host->set_default(velto_core::capture::Direction::Input, "mic");
  velto_platform::audio::FakeScript script;
  // An amplitude of 0.5 is 20·log10(0.5), about -6.02 dBFS, well over the -35 dBFS bound from
  // which a window counts as good.
  script.events = {velto_platform::audio::fake_f32(ct::sine(1000.0, 48000, 480, 0.5))};
  // The script repeats because the monitor captures window after window and the test needs at
  // least two of them.
  script.repeat = true;
  scope.host->set_script("mic", script);

  auto state = std::make_shared<LevelMonitorState>();
  Events events;
  MonitorInputs in;
  in.events = events.sink();
  // A starved machine may take seconds to open a window's capture; only a hang should end it.
  in.source = std::make_shared<velto_core::capture::MicClipCapture>(scope.host, std::vector{ct::system_default()},
                                                                    kWindowLength, 30s);
  in.recording_active = [] { return false; };
  ASSERT_TRUE(start_level_monitor(state, std::move(in)));
  {
    velto_base::sync::UniqueLock lock(events.mu);
    // Two ticks show that the monitor goes on after its first window. The predicate reads the list
    // under events.mu, which the wait gives up while it sleeps so that the sink can push.
    ASSERT_TRUE(events.cv.wait_for(lock.native(), 30s, [&]() VELTO_REQUIRES(events.mu) { return events.list.size() >= 2; }));
  }
  // True here means a monitor was still registered, so it had not ended by itself before the stop.
  EXPECT_TRUE(take_level_monitor(*state));
  std::optional<velto_base::thread::Thread> t;
  {
    // The handle is moved out under thread_lock, and the join below runs with that lock released.
    velto_base::sync::LockGuard lock(state->thread_lock);
    t = std::exchange(state->thread, std::nullopt);
  }
  ASSERT_TRUE(t);
  (void)t->join();
  velto_core::capture::override_denoiser_model({});
  // The thread has been joined, so the list no longer grows while the loop reads it.
  velto_base::sync::LockGuard lock(events.mu);
  for (const auto& [e, p] : events.list) {
    EXPECT_EQ(e, "diagnostics-level-meter-tick");
    EXPECT_NE(p.find("\"isSilent\":false"), std::string::npos) << p;
  }
  EXPECT_NE(events.list.back().second.find("\"heard\":true"), std::string::npos) << "a -6 dBFS tone is speech level";
}

}  // namespace
}  // namespace velto_app_lib::level_meter
