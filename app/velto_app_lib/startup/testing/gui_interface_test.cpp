// The built interface in the real window, against the real core: the settings pane changes a
// setting through the settings commands and follows "settings-changed" when the settings
// change elsewhere; the integrations pane lists the assistant clients and connects one.
// Screenshots go where the other window tests put theirs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/startup/testing/gui_fixture.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_base/testing/scoped_env.hpp"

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
  // The page before the reload is marked: it shows the pane too, and a click on it would be
  // lost with it.
  ASSERT_TRUE(gtk->run_script("main", "window.beforeReload = true; velto.invoke('finish_setup').finally(() => { location.hash = '#settings_general'; location.reload(); })"));
  const std::string toggle = "document.querySelector('[data-testid=home-stats]')";
  ASSERT_EQ(wait_page("main", "window.beforeReload ? null : " + toggle + "?.getAttribute('aria-checked') ?? null", R"("true")"), R"("true")");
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
  EXPECT_TRUE(next_frame("main"));
  EXPECT_GT(painted_screenshot("the settings pane", gtk->x11_id("main"), "interface-settings-general"), 0.02);
}

TEST_F(Gui, TheAboutPaneListsTheCreditsTheCoreCarries) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#settings_about'; location.reload(); })"));
  const std::string rows = "document.querySelectorAll('.list.credits .list-row')";
  ASSERT_EQ(wait_page("main", rows + ".length > 0 || null", "true"), "true");
  EXPECT_EQ(ask_page("main", "[..." + rows + "].some(r => r.textContent.includes('preact'))"), "true");
  ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
  EXPECT_TRUE(next_frame("main"));
  EXPECT_GT(painted_screenshot("the about pane", gtk->x11_id("main"), "interface-settings-about"), 0.02);
}

// A home of its own with Claude Desktop in it, set before the application starts, and the
// program's file where the application was told it is (the entries name it).
struct GuiWithAssistants : Gui {
  std::filesystem::path home = dir.path() / "home";
  velto_base::testing::ScopedEnv home_env{"HOME", home.string()};
  velto_base::testing::ScopedEnv config_env{"XDG_CONFIG_HOME", (home / ".config").string()};
  GuiWithAssistants() {
    std::filesystem::create_directories(home / ".config" / "Claude");
    std::ofstream(dir.path() / "velto_app") << "#!/bin/sh\n";
  }
};

// The pane's rows are the core's five clients in words; Connect writes Claude Desktop's entry,
// which hands the relay the runtime folder this session runs in.
TEST_F(GuiWithAssistants, TheIntegrationsPaneConnectsAnAssistantThroughTheCore) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#settings_integrations'; location.reload(); })"));
  const std::string rows = "[...document.querySelectorAll('[data-testid=assistant-clients] .list-row')]";
  ASSERT_EQ(wait_page("main", rows + ".length === 5 || null", "true"), "true") << ask_page("main", "document.body.textContent");
  EXPECT_EQ(ask_page("main", rows + "[0].textContent.includes('Claude DesktopNot connected')"), "true");
  EXPECT_EQ(ask_page("main", "document.body.textContent.includes('notConnected')"), "false");

  // Connect, and its confirmation when the page asks for one.
  ASSERT_TRUE(gtk->run_script("main", rows + "[0].querySelector('button').click()"));
  const std::string settled = "(() => { const c = document.querySelector('.confirm .button.primary'); if (c) c.click(); return " + rows +
                              "[0].textContent.includes('restart the assistant') || null; })()";
  ASSERT_EQ(wait_page("main", settled, "true"), "true") << ask_page("main", rows + "[0].textContent");
  std::ifstream file(home / ".config" / "Claude" / "claude_desktop_config.json");
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("\"velto\""), std::string::npos) << text.str();
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
    EXPECT_NE(text.str().find(std::string("\"XDG_RUNTIME_DIR\": \"") + runtime + "\""), std::string::npos) << text.str();
  }

  ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
  EXPECT_TRUE(next_frame("main"));
  EXPECT_GT(painted_screenshot("the integrations pane", gtk->x11_id("main"), "interface-settings-integrations"), 0.02);
}

TEST_F(Gui, TheOverlayShowsTheDictationsStates) {
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  using overlay::DictationStage;
  using overlay::DictationStatePayload;
  const std::pair<DictationStatePayload, const char*> states[] = {
      {DictationStatePayload::recording(0, true), R"("Listening")"},
      {DictationStatePayload::at(DictationStage::Transcribing, 0), R"("Transcribing")"},
      {DictationStatePayload::at(DictationStage::Cleaning, 0), R"("Cleaning up")"},
      {DictationStatePayload::at(DictationStage::OnClipboard), R"("On the clipboard")"},
  };
  ASSERT_TRUE(window_lifecycle::show_overlay_window(*app));
  for (const auto& [payload, label] : states) {
    EXPECT_EQ(emit_when_heard(shell::events::kDictationState.name, [&, &payload = payload] { overlay::emit_dictation_state(*app, payload); }, "overlay",
                               "document.querySelector('.pill-label').textContent", label),
              label);
  }
  EXPECT_TRUE(next_frame("overlay"));
  EXPECT_GT(painted_screenshot("the overlay", gtk->x11_id("overlay"), "interface-overlay"), 0.02);
}

}  // namespace
}  // namespace velto_app_lib::startup
