// Which service gives the shortcuts, from what the session offers, and where the commands are
// bound where none does.
#include <gtest/gtest.h>

#include "velto_platform/hotkeys/desktop_shortcuts.hpp"

namespace velto_platform::hotkeys {
namespace {

TEST(DesktopShortcuts, TheServiceFollowsWhatTheSessionOffers) {
  struct Case {
    ShortcutsOffer offer;
    ShortcutService service;
    CommandSettings settings;
  };
  const ShortcutsPortalOffer v1{1}, v2{2};
  const Case cases[] = {
      // An X11 session keeps its X server, whatever else the bus has.
      {{true, true, v2, false, false}, ShortcutService::X11, CommandSettings::Other},
      // KWin's own service before its portal.
      {{false, true, v2, false, false}, ShortcutService::Kde, CommandSettings::Other},
      // A portal that can give Velto an app id binds for it.
      {{false, false, v2, false, true}, ShortcutService::Portal, CommandSettings::Gnome},
      // The first version's portal binds nothing for Velto (Debian 12's, on sway and GNOME 43).
      {{false, false, v1, true, false}, ShortcutService::Commands, CommandSettings::Sway},
      {{false, false, v1, false, true}, ShortcutService::Commands, CommandSettings::Gnome},
      {{false, false, std::nullopt, false, false}, ShortcutService::Commands, CommandSettings::Other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_shortcuts(c.offer), c.service);
    EXPECT_EQ(command_settings(c.offer), c.settings);
  }
}

}  // namespace
}  // namespace velto_platform::hotkeys
