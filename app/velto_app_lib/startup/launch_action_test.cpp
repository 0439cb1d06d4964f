// The desktop's commands ("velto_app --dictate start") on a desktop that gives programs no global
// shortcuts: a later launch hands them over the single-instance channel, the program's own
// wiring takes them on its main loop, and the driver dictates.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <variant>

#include "velto_app_lib/dictation/dictation_test_support.hpp"
#include "velto_app_lib/dictation/desktop_keys.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/desktop/single_instance.hpp"

namespace velto_app_lib::startup {
namespace {

namespace desk = velto_platform::desktop;
using dictation::testing::Rig;
using dictation::testing::spoken;
using dictation::testing::wait_for;
using namespace std::chrono_literals;

struct DesktopCommands : ::testing::Test {
  Rig rig;
  velto_base::testing::TempDir dir;
  std::unique_ptr<desk::InstanceListener> listener;
  std::shared_ptr<dictation::DictationKeys> state;

  void SetUp() override {
    // No shortcut service, as on sway or GNOME: the keys are the desktop's commands.
    rig.platform->shortcuts = nullptr;
    rig.platform->key_hooks = nullptr;
    state = rig.start();
    ASSERT_TRUE(state);
    auto claim = desk::claim_single_instance(dir.path(), {});
    ASSERT_TRUE(claim) << claim.error();
    listener = std::move(std::get<std::unique_ptr<desk::InstanceListener>>(*claim));
    serve_later_launches(*rig.fx.app, *listener);
  }

  // A later launch with these arguments, as the desktop runs it; true once the running program
  // took it.
  bool launch(std::vector<std::string> args) {
    auto handed = desk::hand_over_to_running(dir.path(), {std::move(args), "/"});
    if (!handed || !*handed || !std::holds_alternative<desk::HandedOver>(**handed)) return false;
    rig.fx.desk.shell->run_posted();
    return true;
  }
  std::size_t history() const {
    auto recent = rig.services().trace_store->recent(10);
    return recent ? recent->size() : 0;
  }
  bool idle() const { return !rig.services().dictation_active(); }
  bool recording() const { return rig.fx.app->process().capture->in_flight.load() == 1; }
};

TEST_F(DesktopCommands, StartStopToggleAndCancelDictate) {
  EXPECT_EQ(rig.fx.app->states().dictation_warnings.get()->shown_push_to_talk_warning(), dictation::kCommandsOnlyWarning);

  // Hold-to-talk as the desktop runs it: start at the key's press (again while it repeats), stop
  // at its release.
  ASSERT_TRUE(launch({"--dictate", "start"}));
  ASSERT_TRUE(wait_for([&] { return recording(); }));
  ASSERT_TRUE(launch({"--dictate", "start"}));
  ASSERT_TRUE(spoken(rig, 400ms));
  ASSERT_TRUE(launch({"--dictate", "stop"}));
  ASSERT_TRUE(wait_for([&] { return history() == 1 && idle(); }));
  EXPECT_EQ(rig.clipboard->writes().front(), "hello from the driver");

  // A stop with nothing recording does nothing; a toggle starts and a toggle stops.
  ASSERT_TRUE(launch({"--dictate", "stop"}));
  ASSERT_TRUE(launch({"--dictate", "toggle"}));
  ASSERT_TRUE(wait_for([&] { return recording(); }));
  ASSERT_TRUE(spoken(rig, 400ms));
  ASSERT_TRUE(launch({"--dictate", "toggle"}));
  ASSERT_TRUE(wait_for([&] { return history() == 2 && idle(); }));

  // A cancelled one delivers nothing and keeps no row; no notice says that Escape cannot cancel
  // (the warning says it once).
  const auto writes = rig.clipboard->writes().size();
  ASSERT_TRUE(launch({"--dictate", "start"}));
  ASSERT_TRUE(wait_for([&] { return recording(); }));
  ASSERT_TRUE(launch({"--dictate", "cancel"}));
  ASSERT_TRUE(wait_for([&] { return idle() && rig.fx.app->process().capture->in_flight.load() == 0; }));
  EXPECT_EQ(history(), 2u);
  EXPECT_EQ(rig.clipboard->writes().size(), writes);
  const auto titles = dictation::testing::titles_once_a_later_notice_shows(rig.fx);
  EXPECT_EQ(std::ranges::count(titles, std::string("Velto: cancel unavailable")), 0);
}

// A plain later launch still brings the window forward and dictates nothing.
TEST_F(DesktopCommands, APlainLaunchShowsTheWindow) {
  ASSERT_TRUE(launch({}));
  auto main = rig.fx.desk.shell->window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->is_visible().value_or(false));
  EXPECT_FALSE(recording());
}

}  // namespace
}  // namespace velto_app_lib::startup
