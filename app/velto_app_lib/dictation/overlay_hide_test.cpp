// The overlay's timing with delays on a manual clock: a hide waits out its delay and comes
// only when no newer show or hide came meanwhile.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_base/testing/thread_state.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using testing::Rig;
using testing::stages;
using testing::wait_for;

TEST(Overlay, HidesOnlyWhenNoNewerShowOrHideCame) {
  Rig rig(/*manual_delays=*/true);
  auto& app = *rig.fx.app;
  app.states().overlay_epoch.set(std::make_shared<overlay::OverlayEpoch>());
  auto overlay = rig.fx.desk.shell->fake("overlay");
  auto hides = [&] {
    velto_base::sync::LockGuard lock(overlay->mutex);
    return std::ranges::count(overlay->calls, std::string("hide"));
  };

  // "delivered" stays 620 ms; a second hide 100 ms later wins, and only it sends "idle".
  overlay::schedule_overlay_hide(app, overlay::DictationStatePayload::at(overlay::DictationStage::Delivered));
  ASSERT_TRUE(wait_for([&] { return rig.delays->pending() == 1; }));
  rig.clock.advance(100ms);
  overlay::schedule_overlay_hide(app, overlay::DictationStatePayload::at(overlay::DictationStage::OnClipboard));
  ASSERT_TRUE(wait_for([&] { return rig.delays->pending() == 2; }));
  rig.clock.advance(619ms);
  ASSERT_TRUE(wait_for([&] { return rig.delays->pending() == 1; }));
  EXPECT_EQ(hides(), 0);
  rig.clock.advance(600ms);  // 1219 ms after the second hide: still up
  ASSERT_TRUE(rig.delays->settled());
  EXPECT_EQ(hides(), 0);
  rig.clock.advance(1ms);
  ASSERT_TRUE(wait_for([&] { return hides() == 1; }));
  ASSERT_TRUE(wait_for([&] { return stages(*rig.fx.desk.shell).back() == "idle"; }));
  EXPECT_EQ(stages(*rig.fx.desk.shell), (std::vector<std::string>{"delivered", "on_clipboard", "idle"}));

  // A show 300 ms into a hide's delay keeps the overlay up and no "idle" follows.
  overlay::schedule_overlay_hide(app, overlay::DictationStatePayload::failed(false));
  ASSERT_TRUE(wait_for([&] { return rig.delays->pending() == 1; }));
  rig.clock.advance(300ms);
  overlay::show_dictation_overlay(app, overlay::DictationStatePayload::recording(1, false));
  rig.clock.advance(2s);
  // No call left, the one being made included: the hide has had its say.
  ASSERT_TRUE(wait_for([&] { return rig.delays->pending() == 0; }));
  EXPECT_EQ(hides(), 1);
  EXPECT_EQ(stages(*rig.fx.desk.shell).back(), "recording");
}

// A dictation shown while the last one's due hide is hiding the overlay waits for that hide:
// the overlay ends up shown and recording, not hidden and "idle".
TEST(Overlay, AShowDuringADueHideEndsShown) {
  Rig rig(/*manual_delays=*/true);
  auto& app = *rig.fx.app;
  app.states().overlay_epoch.set(std::make_shared<overlay::OverlayEpoch>());
  auto overlay = rig.fx.desk.shell->fake("overlay");
  std::thread show;
  std::atomic<pid_t> show_tid{0};
  std::atomic<bool> spawned{false}, shown{false};
  // The show starts once the hide has made its check, and the hide goes on once the show has
  // been made or waits.
  overlay->before_op = [&](std::string_view op) {
    if (op != "hide" || spawned) return;
    show = std::thread([&] {
      show_tid = ::gettid();
      overlay::show_dictation_overlay(app, overlay::DictationStatePayload::recording(1, false));
      shown = true;
    });
    spawned = true;
    ASSERT_TRUE(wait_for([&] { return shown || (show_tid != 0 && velto_base::testing::thread_state(show_tid) == 'S'); }));
  };

  overlay::schedule_overlay_hide(app, overlay::DictationStatePayload::at(overlay::DictationStage::Delivered));
  ASSERT_TRUE(wait_for([&] { return rig.delays->pending() == 1; }));
  rig.clock.advance(620ms);
  ASSERT_TRUE(wait_for([&] { return spawned && shown; }));
  show.join();
  EXPECT_TRUE(overlay->visible_now());
  EXPECT_EQ(stages(*rig.fx.desk.shell), (std::vector<std::string>{"delivered", "idle", "recording"}));
}

}  // namespace
}  // namespace velto_app_lib::dictation
