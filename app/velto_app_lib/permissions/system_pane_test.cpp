/*
 * Tests the walk over the entries with a launcher made up in the test, then the GIO launcher with
 * a real desktop entry in a temporary folder.
 */
#include "velto_app_lib/permissions/system_pane.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::permissions {
namespace {

using records::SystemPane;

TEST(SystemPane, PanesOpenTheFirstInstalledDesktopEntryOrSaySoThereIsNone) {
  std::vector<std::string> asked;
  // The launcher captures this by reference, so assigning to it later changes what the same
  // launcher reports.
  std::optional<std::expected<void, std::string>> pavucontrol = std::expected<void, std::string>{};
  auto launcher = [&](std::string_view id) -> std::optional<std::expected<void, std::string>> {
    asked.emplace_back(id);
    if (id == "pavucontrol.desktop") return pavucontrol;
    return std::nullopt;
  };
  EXPECT_TRUE(open_settings_pane(SystemPane::Microphone, launcher));
  // The only installed entry is the last in the list, so reaching it shows that the others were
  // asked and passed over.
  EXPECT_EQ(asked.back(), "pavucontrol.desktop");
  EXPECT_EQ(asked.front(), "gnome-sound-panel.desktop");

  // Storage has entries of which none is installed, the other panes have no entries at all; both
  // end in the same message.
  for (auto pane : {SystemPane::Keyboard, SystemPane::Accessibility, SystemPane::Notifications, SystemPane::MeetingAudio,
                    SystemPane::Calendars, SystemPane::Storage}) {
    auto r = open_settings_pane(pane, launcher);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNoSettingsPage);
  }
  pavucontrol = std::unexpected(std::string("no such program"));
  EXPECT_EQ(open_settings_pane(SystemPane::Microphone, launcher).error(), "Could not open Settings: no such program");
}

// A real launch through GIO of a desktop entry of our own: the program it names runs with its
// arguments, no shell in between.
TEST(SystemPane, GioLaunchesTheEntryItFinds) {
  velto_base::testing::TempDir dir;
  const auto apps = dir.path() / "applications";
  std::filesystem::create_directories(apps);
  // The spaces and the semicolon would split this name in a shell, so a file with exactly this
  // name shows that it arrived as one argument.
  const auto marker = dir.path() / "opened; not a command";
  // The temporary stream closes at the end of the statement, so the entry is on disk before GIO
  // looks for it.
  std::ofstream(apps / "pavucontrol.desktop") << "[Desktop Entry]\nType=Application\nName=Mixer\nExec=/usr/bin/touch \""
                                              << marker.string() << "\"\n";
  // Both variables are set because GIO also searches the user's own data folder, where a real
  // entry of the same name would win.
  velto_base::testing::ScopedEnv data_dirs("XDG_DATA_DIRS", dir.path().string());
  velto_base::testing::ScopedEnv data_home("XDG_DATA_HOME", (dir.path() / "home").string());
  auto launcher = gio_desktop_launcher();
  if (!launcher("pavucontrol.desktop")) GTEST_SKIP() << "GIO read its desktop entries before this test changed where";
  // The launch returns without waiting for the program, so the file may appear a little later.
  EXPECT_TRUE(velto_base::testing::eventually([&] { return std::filesystem::exists(marker); }));
}

}  // namespace
}  // namespace velto_app_lib::permissions
