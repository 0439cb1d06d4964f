#include "velto_app_lib/dictation/driver_test_support.hpp"

#include "velto_app_lib/dictation/prewarm_hook.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/capture/live.hpp"

namespace velto_app_lib::dictation::testing {

DriverRig::DriverRig() : Rig(true) {
  platform->clock = &clock;
  auto h = start();
  state = h;
  // The thread of the started driver is not used here: a second driver on the same
  // services, with its own finisher, takes the edges.
  DriverInputs in;
  in.services = state->services;
  in.tx = state->driver_tx;
  in.keep_recording_token = state->keep_recording_token;
  in.finisher = [this](CaptureJob job) {
    velto_base::sync::LockGuard lock(mu);
    jobs.push_back(std::move(job));
  };
  in.prewarm = std::make_shared<const PrewarmHook>(
      fx.app->states().settings, services().asr_lifecycle, services().local_cleanup,
      [this](std::string what, std::function<void()> job) {
        {
          velto_base::sync::LockGuard lock(mu);
          prewarms.push_back({std::move(what), fx.app->process().capture->in_flight.load() != 0});
        }
        job();
      });
  driver = std::make_unique<Driver>(std::move(in));
}

DriverRig::~DriverRig() {
  driver.reset();
  // Pending overlay hides wait on the manual clock: let them run out before the end.
  wait_for([&] {
    clock.advance(2s);
    return delays->pending() == 0;
  });
  wait_for([&] { return fx.app->process().capture->in_flight.load() == 0; });
}

KeyEdge DriverRig::edge(EdgeKey k, EdgeKind kind, std::optional<std::uint64_t> session) {
  return KeyEdge{k, kind, clock.monotonic(), session};
}

velto_core::dictation::ChordPhase DriverRig::phase() {
  velto_base::sync::LockGuard lock(state->chord_tracker->mu);
  return state->chord_tracker->tracker.phase;
}

std::size_t DriverRig::job_count() {
  velto_base::sync::LockGuard lock(mu);
  return jobs.size();
}

}  // namespace velto_app_lib::dictation::testing
