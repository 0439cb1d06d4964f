/*
 * Starts the fake application before a Running test and, on request, plants a scripted meeting in
 * its state.
 */
#include "velto_app_lib/startup/running_app_test_support.hpp"

#include "velto_app_lib/startup/startup.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::startup {

void Running::SetUp() { ASSERT_TRUE(setup_hook(*fx.app)); }

void Running::live() {
  auto m = fx.app->states().meetings;
  velto_base::sync::LockGuard lock(m->lock);
  // Both lambdas hold `this` and read the fixture when called, so a test may still change `sealed`
  // after live().
  m->live = meeting::LiveMeeting{"m-42", [this](meeting::MeetingControlCode c) { sent.push_back(c); },
                                 [this](std::chrono::nanoseconds) { return sealed; }};
}

}  // namespace velto_app_lib::startup
