// A new user's first start on a build that cannot download its speech models and a computer
// that has none: the setup's model step says why for each model, its last screen does not say
// "You're set", and Home says what is missing in place of inviting a first dictation.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "velto_app_lib/startup/add_model_command.hpp"
#include "velto_app_lib/startup/testing/gui_fixture.hpp"
#include "velto_app_lib/testing/model_hub.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/testing/fake_hub.hpp"

namespace velto_app_lib::startup {
namespace {

using velto_base::testing::ScopedEnv;

// An empty home with no model cache and the public hub, which this build will not ask for a
// model whose pins are placeholders: nothing leaves the machine.
struct FirstStart : Gui {
  velto_base::testing::TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv endpoint{"HF_ENDPOINT", std::nullopt};
  ScopedEnv hf_home{"HF_HOME", std::nullopt};
  ScopedEnv hub_cache{"HF_HUB_CACHE", std::nullopt};
  ScopedEnv xdg_cache{"XDG_CACHE_HOME", std::nullopt};

  void open_setup_at(const std::string& step) {
    // The page before the reload is marked, so that only the reloaded page's screen counts.
    ASSERT_TRUE(gtk->run_script("main", "window.beforeReload = true; velto.invoke('set_setup_progress', {step: '" + step + "'}).finally(() => location.reload())"));
    ASSERT_EQ(wait_page("main", "window.beforeReload ? null : document.querySelector('.setup')?.dataset.screen ?? null", "\"" + step + "\""), "\"" + step + "\"");
  }
  std::string dictation_state() {
    return ask_page("main", "document.querySelector('[data-testid=included-downloads] [data-role=dictation]')?.dataset.state ?? null");
  }
  void shoot(const std::string& what, const std::string& name) {
    ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
    EXPECT_TRUE(next_frame("main"));
    EXPECT_GT(painted_screenshot(what, gtk->x11_id("main"), name), 0.02);
  }
};

TEST_F(FirstStart, SetupAndHomeSayTheSpeechModelIsMissingAndWhereTheReadmeTellsHowToGetIt) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");

  open_setup_at("models");
  const std::string dictation = "document.querySelector('[data-testid=included-downloads] [data-role=dictation]')";
  ASSERT_EQ(wait_page("main", dictation + "?.dataset.state ?? null", R"("unavailable")"), R"("unavailable")");
  EXPECT_EQ(ask_page("main", dictation + ".textContent.includes('\"Getting the speech models\"')"), "true");
  // A cleanup model is of no use without a local model server, and this one has none.
  EXPECT_EQ(ask_page("main", "document.querySelector('[data-role=cleanup]')?.textContent.includes('no local model server') ?? null"),
            "true");
  shoot("the setup's speech models", "first-start-setup-models");

  open_setup_at("how_to_use");
  ASSERT_EQ(wait_page("main", "document.querySelector('[data-testid=setup-not-ready]') ? document.querySelector('h1').textContent : null",
                      R"("Almost set")"),
            R"("Almost set")");
  shoot("the setup's last screen", "first-start-setup-end");

  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#home'; location.reload(); })"));
  const std::string items = "[...document.querySelectorAll('[data-testid=attention-list] .list-row')].map(r => r.textContent).join('|')";
  const std::string got = wait_page("main", "(" + items + ").includes(\"can't dictate:\") || null", "true");
  ASSERT_EQ(got, "true") << ask_page("main", items);
  EXPECT_EQ(ask_page("main", "(" + items + ").includes('Try your first dictation')"), "false");
  shoot("Home on a first start without a speech model", "first-start-home");

  // Cleanup defaults to this computer, which has no local model server: the settings say so.
  ASSERT_TRUE(gtk->run_script("main", "location.hash = '#dictation_settings'; location.reload()"));
  const std::string cleanup = "document.querySelector('[data-testid=cleanup-cannot-run]')?.textContent ?? null";
  const std::string said = wait_page("main", "(" + cleanup + ")?.includes('no local model server') || null", "true");
  EXPECT_EQ(said, "true") << ask_page("main", cleanup);
  ASSERT_TRUE(gtk->run_script("main", "document.querySelector('[data-testid=cleanup-cannot-run]').scrollIntoView({block: 'center'})"));
  shoot("Dictation settings without a local model server", "first-start-dictation-settings");
}

// The user copies the model's files into a folder of theirs and adds them from a terminal
// (`velto_app --add-model`) while Velto runs; back in Velto's window, Home no longer says it
// can't dictate.
TEST_F(FirstStart, AModelAddedFromATerminalWhileVeltoRunsIsTakenUpWhenTheUserComesBack) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#home'; location.reload(); })"));
  const std::string items = "[...document.querySelectorAll('[data-testid=attention-list] .list-row')].map(r => r.textContent).join('|')";
  ASSERT_EQ(wait_page("main", "(" + items + ").includes(\"can't dictate:\") || null", "true"), "true") << ask_page("main", items);

  namespace fs = std::filesystem;
  const fs::path mine = dir.path() / "my models" / "instant";
  fs::create_directories(mine);
  for (const auto& f : fs::directory_iterator(fs::path(VELTO_TEST_MODELS_DIR) / "nemotron")) fs::copy_file(f.path(), mine / f.path().filename());
  std::istringstream yes("y\n");
  std::ostringstream out, err;
  const std::vector<std::string> args{"--add-model", std::string(velto_asr::models::kStreamingModelId), mine.string()};
  ASSERT_EQ(add_model_command(args, yes, out, err, *app->paths().data_dir), 0) << err.str();

  ASSERT_TRUE(window_lifecycle::show_main_window(*app, std::nullopt));
  ASSERT_TRUE(spin_until([&] { return focus_again(gtk->x11_id("main")); }));
  const std::string gone = "!(" + items + ").includes(\"can't dictate:\") && (" + items + ").includes('Try your first dictation') || null";
  ASSERT_EQ(wait_page("main", gone, "true"), "true") << ask_page("main", items);
  shoot("Home once a model was added from a terminal", "first-start-home-model-added");
}

// Then the user points Velto at a mirror (a hub on loopback): the download shows and ends on
// the dictation model, and once the mirror is gone the copy in the cache still counts.
TEST_F(FirstStart, AModelFromAMirrorArrivesInTheSetupAndStaysWhenTheMirrorIsGone) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  open_setup_at("models");
  ASSERT_EQ(wait_page("main", "document.querySelector('[data-role=dictation]')?.dataset.state ?? null", R"("unavailable")"),
            R"("unavailable")");

  auto hub = std::make_unique<velto_asr::testing::FakeHub>();
  testing::serve_shipped_models_from(*hub);
  std::optional<ScopedEnv> mirror;
  mirror.emplace("HF_ENDPOINT", hub->endpoint());
  // What the row says on its way, for the log of a failure.
  ASSERT_TRUE(gtk->run_script("main", "window.__said = []; setInterval(() => { const r = document.querySelector('[data-role=dictation]');"
                                      " const t = r && r.dataset.state + ': ' + r.textContent; if (t && __said[__said.length - 1] !== t) __said.push(t); }, 5)"));
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('start_included_downloads')"));
  const std::string ready = "document.querySelector('[data-role=dictation]')?.dataset.state === 'ready' || null";
  ASSERT_EQ(wait_page("main", ready, "true"), "true") << ask_page("main", "__said.join(' | ')");
  EXPECT_EQ(ask_page("main", "document.querySelector('[data-role=dictation]').textContent.includes('On this computer')"), "true");
  shoot("the setup's speech models downloaded", "first-start-setup-models-ready");

  // The mirror goes away; the program keeps the model it verified into its cache.
  mirror.reset();
  hub.reset();
  open_setup_at("how_to_use");
  ASSERT_EQ(wait_page("main", "document.querySelector('h1')?.textContent === \"You're set\" || null", "true"), "true");
  ASSERT_TRUE(gtk->run_script("main", "velto.invoke('finish_setup').finally(() => { location.hash = '#home'; location.reload(); })"));
  const std::string items = "[...document.querySelectorAll('[data-testid=attention-list] .list-row')].map(r => r.textContent).join('|')";
  ASSERT_EQ(wait_page("main", "(" + items + ").includes('Try your first dictation') || null", "true"), "true") << ask_page("main", items);
  EXPECT_EQ(ask_page("main", "(" + items + ").includes(\"can't dictate:\")"), "false");
  shoot("Home once the speech model is on this computer", "first-start-home-ready");
}

}  // namespace
}  // namespace velto_app_lib::startup
