// The "couldn't start yet" notice of a hold-key press refused while the last dictation was
// still finishing: it waits for the press's end and appears only when a normal release ended it.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_core/dictation/hold_session.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;
using testing::notice_titles;
using testing::Rig;
using testing::titles_once_a_later_notice_shows;
using testing::wait_for;
namespace core = velto_core::dictation;

class ArmTimer final : public core::HoldTimer {
 public:
  bool start(std::uint64_t, std::chrono::milliseconds) override { return true; }
  void cancel() override {}
};

// Keeps the notice's next delayed look, for the test to make once it has acted at that moment.
class SteppedDelays final : public machine::Delays {
 public:
  void after(std::string, std::chrono::milliseconds delay, std::function<void()> fn) override {
    EXPECT_EQ(delay, 25ms);
    next_ = std::move(fn);
  }
  std::function<void()> take() { return std::exchange(next_, nullptr); }

 private:
  std::function<void()> next_;
};

TEST(RefusalNotice, AppearsOnlyAfterANormalRelease) {
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> released_at;
    bool notice;
  };
  const Case cases[] = {
      {"released after 300 ms", 300ms, true},
      // The arm window commits the press at 1 s while the key is still down: not an end.
      {"held for 2 s", std::nullopt, false},
      {"a tap under the threshold", 100ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    auto& app = *rig.fx.app;
    app.states().overlay_epoch.set(std::make_shared<overlay::OverlayEpoch>());
    auto hold = std::make_shared<core::HoldShared>();
    auto tracker = std::make_shared<core::TrackerRecord>();
    auto [tx, rx] = velto_base::thread::make_channel<core::HotkeyEdge>();
    velto_base::clock::ManualClock clock;
    core::HoldSession session(std::move(tx), core::HoldToTalkKey::RightCtrl, hold, tracker,
                              std::make_shared<ArmTimer>(), clock);
    session.hold_session_on_press();
    const std::uint64_t press = session.epoch();
    {
      velto_base::sync::LockGuard lock(hold->mu);
      hold->pending_refusal_notice = press;
    }
    auto delays = std::make_shared<SteppedDelays>();
    rig.platform->delays = delays;
    deferred_refusal_notice(app, "trace", hold, press);
    auto now = 0ms;
    while (auto look = delays->take()) {
      now += 25ms;
      clock.advance(25ms);
      if (now == 1000ms) session.hold_session_on_window_elapsed(press);
      if (c.released_at && now == *c.released_at) session.hold_session_on_release(clock.monotonic());
      look();
    }
    overlay::overlay_epoch(app)->close(10s);
    // The notice goes out on the blocking pool.
    if (c.notice) {
      ASSERT_TRUE(wait_for([&] { return !notice_titles(*rig.fx.desk.notifier).empty(); }));
      EXPECT_EQ(notice_titles(*rig.fx.desk.notifier), std::vector<std::string>{"Velto: couldn't start yet"});
    } else {
      EXPECT_EQ(titles_once_a_later_notice_shows(rig.fx), std::vector<std::string>{"later"});
    }
  }
}

}  // namespace
}  // namespace velto_app_lib::dictation
