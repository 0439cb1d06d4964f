// The built interface in the real window, against the real core: the settings pane changes a
// setting through the settings commands and follows "settings-changed" when the settings
// change elsewhere. Screenshots go where the other window tests put theirs.
#include <gtest/gtest.h>

#include <string>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/startup/testing/gui_fixture.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::startup {
namespace {

bool home_stats_visible(settings::AppState& st) {
  velto_base::sync::LockGuard lock(st.settings_lock);
  return st.config.home_stats_visible;
}

TEST_F(Gui, TheSettingsPaneChangesASettingThroughTheCoreAndFollowsItsAnnouncements) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  auto st = app->states().settings;
  ASSERT_TRUE(st);
  // A fresh profile may open in the setup flow; finished, the window shows its panes.
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#settings_general'; location.reload(); })"));
  const std::string toggle = "document.querySelector('[data-testid=home-stats]')";
  ASSERT_EQ(wait_page("main", toggle + "?.getAttribute('aria-checked') ?? null", R"("true")"), R"("true")");
  EXPECT_EQ(ask_page("main", "document.querySelector('.shell').dataset.pane"), R"("settings_general")");

  // The switch goes through set_home_stats_visible; the page shows what the core replied.
  ASSERT_TRUE(gtk->run_script("main", toggle + ".click()"));
  EXPECT_EQ(wait_page("main", toggle + ".getAttribute('aria-checked')", R"("false")"), R"("false")");
  EXPECT_FALSE(home_stats_visible(*st));

  // A change made elsewhere: the core announces it and the page reads the settings again.
  ASSERT_TRUE(settings::change_settings(*st, [](velto_core::config::AppConfig& c) { c.user_name = "Robin"; }));
  attention::emit_settings_changed(*app);
  EXPECT_EQ(wait_page("main", "document.querySelector('[data-testid=user-name]').value", R"("Robin")"), R"("Robin")");

  ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
  spin_until([n = 0]() mutable { return ++n > 100; });
  EXPECT_GT(painted_screenshot("the settings pane", gtk->x11_id("main"), "interface-settings-general"), 0.02);
}

TEST_F(Gui, TheAboutPaneListsTheCreditsTheCoreCarries) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#settings_about'; location.reload(); })"));
  const std::string rows = "document.querySelectorAll('.list.credits .list-row')";
  ASSERT_EQ(wait_page("main", rows + ".length > 0 || null", "true"), "true");
  EXPECT_EQ(ask_page("main", "[..." + rows + "].some(r => r.textContent.includes('preact'))"), "true");
  ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
  spin_until([n = 0]() mutable { return ++n > 100; });
  EXPECT_GT(painted_screenshot("the about pane", gtk->x11_id("main"), "interface-settings-about"), 0.02);
}

TEST_F(Gui, TheOverlayShowsTheDictationsStates) {
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  const std::pair<const char*, const char*> states[] = {
      {R"({"stage":"recording","startedAtMs":0,"trigger":"hold"})", R"("Listening")"},
      {R"({"stage":"transcribing","startedAtMs":0})", R"("Transcribing")"},
      {R"({"stage":"cleaning","startedAtMs":0})", R"("Cleaning up")"},
      {R"({"stage":"on_clipboard"})", R"("On the clipboard")"},
  };
  ASSERT_TRUE(window_lifecycle::show_overlay_window(*app));
  for (const auto& [payload, label] : states) {
    EXPECT_EQ(emit_until_shown("dictation-state", payload, "overlay", "document.querySelector('.pill-label').textContent", label),
              label);
  }
  spin_until([n = 0]() mutable { return ++n > 50; });
  EXPECT_GT(painted_screenshot("the overlay", gtk->x11_id("overlay"), "interface-overlay"), 0.02);
}

}  // namespace
}  // namespace velto_app_lib::startup
