// Start-up: its steps in order, the states it registers, and the failures that stop it.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "velto_app_lib/calendar/calendar_state.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/window_records.hpp"
#include "velto_app_lib/startup/linux_desktop.hpp"
#include "velto_app_lib/startup/running_app_test_support.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/llm/local_runtime/registry.hpp"
#include "velto_platform/process/process_info.hpp"

namespace velto_app_lib::startup {
namespace {

namespace desk = velto_platform::desktop;
using shell::AppliedWindowMaterial;
using shell::AppPaths;
using shell::WindowMaterial;

// Drives start-up against a fake desktop and checks what it leaves behind: the steps it logged,
// the states it registered, the windows it made, the login entry and the folder permissions. Most
// tests call setup_hook, which runs everything in one go; one steps through a StartupSequence by
// hand to look at the application halfway. Failures are planted in the fakes before the run, and
// log records are read from a capture sink that has to exist before start-up begins. The step
// names come from the "step" field of each "startup step" record, in the order the sink returns
// them.
std::vector<std::string> steps(const velto_base::logging::CaptureSink& logs) {
  std::vector<std::string> out;
  for (const auto& e : logs.find("startup step")) out.push_back(e.field("step"));
  return out;
}

TEST(StartUp, RunsItsStepsInOrderAndRegistersTheStates) {
  testing::FakeApp fx;
  {
    // The fake shell's fields are changed only with its mutex held, and the scope gives it up
    // before start-up uses the shell.
    velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
    // One monitor at scale 1.0 whose second rectangle is 40 shorter than the first, 1040 against
    // 1080, as when a panel takes a strip of the screen.
    fx.desk.shell->monitor_list = {{{0, 0}, {1920, 1080}, {0, 0}, {1920, 1040}, 1.0}};
    fx.desk.shell->primary_index = 0;
  }
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(setup_hook(*fx.app));
  // The whole list is compared, so a step that is missing, added, renamed or moved fails the test.
  // A deliberate change to the sequence has to be made here too.
  EXPECT_EQ(steps(logs), (std::vector<std::string>{
                             "app state", "start-up facts", "shared states", "main window", "window appearance",
                             "first show", "program services", "sleep and wake watch", "included models", "overlay",
                             "assistant connection", "calendar", "old relay copies", "local model server orphans",
                             "upkeep", "dictation keys", "local profile", "settings changed", "speed check",
                             "meeting shortcut", "tray",
                             "attention", "setup resumed", "launch at login", "update announcements",
                             "crash reports"}));
  EXPECT_TRUE(fx.app->states().settings);
  EXPECT_TRUE(fx.app->states().meetings);
  EXPECT_TRUE(fx.app->states().calendar);
  EXPECT_TRUE(fx.app->states().overlay_present.load());
  EXPECT_TRUE(fx.app->states().services);
  EXPECT_TRUE(fx.app->states().dictation_keys.get());
  EXPECT_TRUE(fx.app->states().tray.get());
  EXPECT_EQ(fx.app->states().window_material.get()->material, WindowMaterial::Solid);
  EXPECT_TRUE(fx.desk.sleep->callback);
  // A first start: setup is in progress, so the window shows without navigating, and the
  // login entry is written because the setting is on.
  EXPECT_TRUE(fx.desk.shell->fake("main")->visible_now());
  {
    auto overlay = fx.desk.shell->fake("overlay");
    // The inner scope releases the overlay's mutex before the same window is asked for its
    // visibility below.
    velto_base::sync::LockGuard lock(overlay->mutex);
    EXPECT_TRUE(overlay->ignore_cursor);
  }
  EXPECT_FALSE(fx.desk.shell->fake("overlay")->visible_now());
  // Exactly one: a second write of the entry would fail here as well.
  EXPECT_EQ(fx.desk.login->enables, 1);
}

// The program lets the main page paint between the two parts: the first leaves a shown window
// on an application whose plain states are all there, and nothing the window does not need.
TEST(StartUp, ItsFirstPartShowsTheWindowAndLeavesTheRestForLater) {
  testing::FakeApp fx;
  // Stepping by hand replaces setup_hook here: begin() is the part up to the shown window, and
  // each next() moves the rest on until done().
  StartupSequence sequence(*fx.app);
  ASSERT_TRUE(sequence.begin());
  EXPECT_TRUE(sequence.main_shown());
  EXPECT_TRUE(fx.desk.shell->fake("main")->visible_now());
  {
    auto main_window = fx.desk.shell->fake("main");
    velto_base::sync::LockGuard lock(main_window->mutex);
    EXPECT_TRUE(main_window->background.has_value());
  }
  // A reference and not a copy, so the checks after the loop see what the later steps put into the
  // same states.
  const auto& states = fx.app->states();
  EXPECT_TRUE(states.settings && states.level_monitor && states.meetings && states.included_downloads &&
              states.attention && states.paste_check && states.meeting_shortcut && states.assistant &&
              states.calendar && states.local_profile);
  // No overlay window has been created at all yet, which is more than its being hidden.
  EXPECT_FALSE(fx.desk.shell->fake("overlay"));
  EXPECT_FALSE(states.services);
  EXPECT_FALSE(states.dictation_keys.get());
  EXPECT_FALSE(states.tray.get());
  EXPECT_EQ(fx.desk.login->enables, 0);
  // Makes sure that the loop below has work to do; otherwise the later checks would say nothing
  // about next().
  EXPECT_FALSE(sequence.done());

  while (!sequence.done()) ASSERT_TRUE(sequence.next());
  EXPECT_TRUE(fx.desk.shell->fake("overlay"));
  EXPECT_TRUE(states.overlay_present.load());
  EXPECT_TRUE(states.overlay_material.get());
  EXPECT_TRUE(states.services);
  EXPECT_TRUE(states.dictation_keys.get());
  EXPECT_TRUE(states.tray.get());
  EXPECT_EQ(fx.desk.login->enables, 1);
}

TEST(StartUp, TheMainWindowTakesThePagesColourBeforeItShows) {
  const struct {
    // Empty stands for a desktop that reports no preference.
    std::optional<bool> light;
    // One channel is enough to tell the two pages apart: 250 for the light one, 20 for the dark
    // one.
    int red;
  } cases[] = {{true, 250}, {false, 20}, {std::nullopt, 250}};  // the light page when the desktop does not say
  for (const auto& c : cases) {
    testing::FakeApp fx;
    fx.desk.light = c.light;
    ASSERT_TRUE(setup_hook(*fx.app));
    auto main_window = fx.desk.shell->fake("main");
    // The colour is copied out under the window's lock and checked after it is released. The type
    // is taken from the fake's own optional, so it follows a change there.
    std::optional<decltype(main_window->background)::value_type> bg;
    {
      velto_base::sync::LockGuard lock(main_window->mutex);
      bg = main_window->background;
    }
    ASSERT_TRUE(bg.has_value());
    EXPECT_EQ(bg->r, c.red);
  }
}

// Only an installed program writes its path into the user's login; a build tree's refuses,
// and still sees and removes the entry the installed one wrote.
TEST(StartUp, OnlyAnInstalledProgramRegistersLaunchAtLogin) {
  velto_base::testing::TempDir dir;
  const auto autostart = dir.path() / "autostart";
  const auto entry_file = autostart / "ai.velto.app.desktop";
  const auto built = dir.path() / "build" / "release" / "app" / "velto_app";
  // Only the folder is made; no program file exists at either path in this test. What sets the two
  // copies apart is the path and the mark file written further down.
  std::filesystem::create_directories(built.parent_path());
  auto from_build = launch_at_login_for(built, autostart);
  auto refused = from_build->enable();
  // Has to stop the test when enabling succeeded, because the next line reads the error.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Launch at login needs Velto installed (the README's Installing says how); this copy runs from " +
                                 built.parent_path().string() + ".");
  // A refusal must leave the autostart folder without an entry, not with a half-made one.
  EXPECT_FALSE(std::filesystem::exists(entry_file));

  const auto installed = dir.path() / "prefix" / "lib" / "velto" / "velto_app";
  // The mark file beside the program is what makes this folder count as an installed one.
  write_file(installed.parent_path() / std::string(updater::kProgramMarkFile), updater::program_mark_text());
  ASSERT_TRUE(launch_at_login_for(installed, autostart)->enable());
  std::ifstream in(entry_file);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  // The path is in quotes, so a folder with spaces stays one argument, and the newline in the
  // searched text shows that nothing follows the flag.
  EXPECT_NE(text.find("Exec=\"" + installed.string() + "\" --background\n"), std::string::npos) << text;
  // Both objects work on the same autostart folder, so the build's copy finds the entry the
  // installed one wrote. An error while looking counts as not enabled.
  EXPECT_TRUE(from_build->is_enabled().value_or(false));
  ASSERT_TRUE(from_build->disable());
  EXPECT_FALSE(std::filesystem::exists(entry_file));
}

TEST(StartUp, OurFoldersAreTheUsersAloneFromTheFirstStart) {
  testing::FakeApp fx;
  ASSERT_TRUE(setup_hook(*fx.app));
  for (const auto& folder : {*fx.app->paths().data_dir, *fx.app->paths().log_dir, *fx.app->paths().log_dir / "crashes"}) {
    // The comparison is for equality with mode 0700, so a single group or other bit fails it, and
    // so does a missing owner bit.
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms::owner_all) << folder;
  }
}

// What a crashed run recorded of the local model server is swept at the next start.
TEST(StartUp, SweepsTheLocalServerRecordsOfAnEarlierRun) {
  testing::FakeApp fx;
  // Has to be the folder start-up sweeps, and the records have to be in it before setup_hook runs.
  const auto folder = *fx.app->paths().data_dir / "local-llm";
  // A process that is long gone, and one that is alive but no server of ours.
  velto_core::llm::local_runtime::register_sidecar_record(folder, {999'999'999, 8080, "/opt/llama/llama-server", 1});
  // The test's own process id: alive, but its program is not the recorded server. A sweep that
  // went by the id alone would kill the test itself.
  velto_core::llm::local_runtime::register_sidecar_record(folder, {static_cast<std::uint32_t>(::getpid()), std::nullopt,
                                                                   "/opt/llama/llama-server", 2});
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(setup_hook(*fx.app));
  EXPECT_TRUE(velto_core::llm::local_runtime::read_sidecar_registry(folder).entries.empty());
  const auto swept = logs.find("swept local-LLM sidecar orphans left behind by a previous session");
  ASSERT_EQ(swept.size(), 1u);
  // Both records count as stale, the dead one and the one whose id now belongs to another program,
  // and neither leads to a kill.
  EXPECT_EQ(swept[0].field("stale"), "2");
  EXPECT_EQ(swept[0].field("killed"), "0");
}

TEST(StartUp, FailuresThatStopItAndOnesThatDoNot) {
  {
    testing::FakeApp fx;
    {
      velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
      // Makes the fake shell fail when the window labelled overlay is created. Start-up treats
      // that as fatal, and the flag for a present overlay must stay unset.
      fx.desk.shell->failing.insert("create:overlay");
    }
    EXPECT_FALSE(setup_hook(*fx.app));
    EXPECT_FALSE(fx.app->states().overlay_present.load());
  }
  {
    testing::FakeApp fx;
    // The sleep watch is one of the services start-up can do without: the run succeeds and the
    // loss is told in exactly one warning.
    fx.desk.sleep->fail = desk::SleepWatchError{desk::SleepWatchError::Kind::Unsupported, {}};
    velto_base::logging::CaptureSink logs;
    ASSERT_TRUE(setup_hook(*fx.app));
    auto warned = logs.find("could not watch sleep and wake; a meeting keeps recording through a sleep");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].field("err"), "sleep notifications are not supported in this build");
  }
  {
    testing::FakeApp fx;
    // Neither a data folder nor a log folder is known here, and start-up gives up early enough
    // that no main window is ever created.
    fx.app = std::make_unique<App>(fx.desk.services(), testing::test_context(), AppPaths{std::nullopt, std::nullopt, {}},
                                   std::vector<std::string>{});
    auto r = setup_hook(*fx.app);
    ASSERT_FALSE(r);
    EXPECT_FALSE(fx.desk.shell->fake("main"));
  }
}

TEST(StartUp, WindowsDrawInSoftwareWhereNoAdapterIsHardware) {
  using velto_platform::process::GpuDevice;
  // The number in the middle is 0 for both devices, so the name and the flag are all that differ
  // between them.
  const GpuDevice framebuffer{"simpledrm", 0, true}, gpu{"AMD [1002:73bf] (amdgpu)", 0, false};
  const struct {
    std::vector<GpuDevice> adapters;
    bool software;
  } cases[] = {
      {{}, true},
      {{framebuffer}, true},
      {{gpu}, false},
      {{framebuffer, gpu}, false},
  };
  // An empty list counts as software, and one hardware adapter is enough for hardware drawing even
  // with a framebuffer device listed before it. The message prints how many adapters the failing
  // case had.
  for (const auto& c : cases) EXPECT_EQ(draws_in_software(c.adapters), c.software) << c.adapters.size();
}

}  // namespace
}  // namespace velto_app_lib::startup
