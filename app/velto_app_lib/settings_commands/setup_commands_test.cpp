// The setup flow's commands through the registry, on real settings files.
#include "velto_app_lib/settings_commands/setup_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;
namespace json = velto_base::json;
namespace cfg = velto_core::config;
using settings::FetchState;

// A fake app over a real config file in its own temporary folder. Call start before run or live:
// until then the registry holds no commands and the settings state has not been set from the file.
struct SetupRig {
  void start(std::string_view config_text) {
    data_ = fx_.dir.path() / "data";
    fs::create_directories(data_);
    // The stream is a temporary that closes at the end of this statement, so the whole text is on
    // disk before app_state_init reads the folder.
    std::ofstream(data_ / "config.json") << config_text;
    fx_.app->states().settings = settings::app_state_init(data_);
    fx_.start_services();
    register_settings_commands(registry_);
  }
  // Swaps in a new downloads state with one row per kind; nothing but the fetch kind is set in a
  // row. An empty list gives a state with no rows, which differs from having no state.
  void downloads(std::vector<FetchState::Kind> kinds) {
    auto state = std::make_shared<settings::IncludedDownloadsState>();
    std::vector<settings::IncludedDownload> rows;
    for (auto k : kinds) rows.push_back(settings::IncludedDownload{.fetch = FetchState{.kind = k}});
    {
      velto_base::sync::LockGuard lock(state->rows_mutex);
      state->rows = rows;
    }
    fx_.app->states().included_downloads = state;
  }
  // `args` has to be valid JSON, since the parse result is dereferenced without a check.
  commands::Reply run(std::string_view name, std::string_view args = "{}") {
    return registry_.run(*fx_.app, name, *json::parse(args));
  }
  // Returns a copy made under the lock, so a test can compare fields after the lock is released.
  cfg::AppConfig live() {
    auto& st = *fx_.app->states().settings;
    velto_base::sync::LockGuard lock(st.settings_lock);
    return st.config;
  }

  testing::FakeApp fx_;
  commands::Registry registry_;
  fs::path data_;
};

// `progress` goes in as raw JSON, not as a quoted string, so callers pass a whole object such as
// {"step":"keys",...}.
std::string progress_config(std::string_view progress) {
  return std::string(R"({"version":28,"setup_step":)") + std::string(progress) + "}";
}

// Progress moves as asked; the models screen is passed over once, when every included model
// is already in place.
TEST(SetupCommands, ProgressSettlesTheModelsScreenOnce) {
  using K = FetchState::Kind;
  struct Case {
    const char* stored;
    std::vector<K> rows;
    const char* step;
    const char* reply;
  };
  // Ready and Unavailable both count as in place, so asking for models lands on keys with
  // modelsSkipped true; one Fetching row keeps the models screen and settles false. Jumping from
  // welcome to try_it settles the flag too, while leaving the models screen itself keeps it null.
  // Once true it stays, even if a row is fetching again. No rows at all does not count as
  // everything in place.
  const Case cases[] = {
      {R"({"step":"welcome","modelsSkipped":null,"tryCounted":false})", {K::Ready, K::Unavailable}, "models",
       R"({"step":"keys","modelsSkipped":true,"tryCounted":false})"},
      {R"({"step":"welcome","modelsSkipped":null,"tryCounted":false})", {K::Ready, K::Fetching}, "models",
       R"({"step":"models","modelsSkipped":false,"tryCounted":false})"},
      {R"({"step":"welcome","modelsSkipped":null,"tryCounted":false})", {K::Ready}, "try_it",
       R"({"step":"try_it","modelsSkipped":true,"tryCounted":false})"},
      {R"({"step":"keys","modelsSkipped":true,"tryCounted":false})", {K::Fetching}, "models",
       R"({"step":"keys","modelsSkipped":true,"tryCounted":false})"},
      {R"({"step":"models","modelsSkipped":null,"tryCounted":false})", {K::Ready}, "keys",
       R"({"step":"keys","modelsSkipped":null,"tryCounted":false})"},
      {R"({"step":"dictation_and_meetings","modelsSkipped":null,"tryCounted":false})", {}, "models",
       R"({"step":"models","modelsSkipped":false,"tryCounted":false})"},
      {R"({"step":"try_it","modelsSkipped":false,"tryCounted":true})", {}, "try_it",
       R"({"step":"try_it","modelsSkipped":false,"tryCounted":true})"},
  };
  for (const auto& c : cases) {
    // A new rig for each case, so the progress stored by one case cannot leak into the next.
    SetupRig fx;
    fx.start(progress_config(c.stored));
    fx.downloads(c.rows);
    auto reply = fx.run("set_setup_progress", std::string(R"({"step":")") + c.step + "\"}");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, c.reply) << c.stored << " -> " << c.step;
    // Asking again shows that the settled progress was stored and not just returned.
    EXPECT_EQ(*fx.run("setup_state"), c.reply);
  }
}

TEST(SetupCommands, HowToUseCountsTheTryAndFinishedSetupRefusesProgress) {
  SetupRig rig;
  rig.start(progress_config(R"({"step":"try_it","modelsSkipped":false,"tryCounted":false})"));
  // Reaching how_to_use is what sets tryCounted; the step back to try_it below keeps it true.
  EXPECT_EQ(*rig.run("set_setup_progress", R"({"step":"how_to_use"})"), R"({"step":"how_to_use","modelsSkipped":false,"tryCounted":true})");
  EXPECT_EQ(*rig.run("set_setup_progress", R"({"step":"try_it"})"), R"({"step":"try_it","modelsSkipped":false,"tryCounted":true})");
  ASSERT_TRUE(rig.run("finish_setup"));
  // Finishing a second time succeeds as well, so a repeated call is harmless to the flow.
  ASSERT_TRUE(rig.run("finish_setup"));
  EXPECT_EQ(*rig.run("setup_state"), "null");
  EXPECT_EQ(rig.run("set_setup_progress", R"({"step":"keys"})").error(), "Setup has already finished.");
  EXPECT_FALSE(rig.live().setup_step);
  // The home screen's way back puts setup on its try-out screen again.
  ASSERT_TRUE(rig.run("open_setup_at_try"));
  // Reopening starts from fresh progress: modelsSkipped was false and tryCounted true before the
  // finish, and here they are null and false.
  EXPECT_EQ(*rig.run("setup_state"), R"({"step":"try_it","modelsSkipped":null,"tryCounted":false})");
}

TEST(SetupCommands, TheSetupNameJoinsTheVocabularyOnce) {
  SetupRig rig;
  rig.start(progress_config(R"({"step":"welcome","modelsSkipped":null,"tryCounted":false})"));
  ASSERT_TRUE(rig.run("set_setup_name", R"({"name":"  Ada "})"));
  // The first call trimmed "  Ada " to "Ada", so this one matches the word already there and adds
  // nothing.
  ASSERT_TRUE(rig.run("set_setup_name", R"({"name":"Ada"})"));
  EXPECT_EQ(rig.live().cleanup_vocabulary, std::vector<std::string>{"Ada"});
  // A new name is added beside the old one; the vocabulary keeps both while user_name holds just
  // the latest.
  ASSERT_TRUE(rig.run("set_setup_name", R"({"name":"Grace"})"));
  EXPECT_EQ(rig.live().cleanup_vocabulary, (std::vector<std::string>{"Ada", "Grace"}));
  EXPECT_EQ(rig.live().user_name, "Grace");
  // A name of spaces trims to nothing and clears user_name, but the two vocabulary words stay.
  ASSERT_TRUE(rig.run("set_setup_name", R"({"name":"  "})"));
  EXPECT_FALSE(rig.live().user_name);
  EXPECT_EQ(rig.live().cleanup_vocabulary.size(), 2u);
}

TEST(SetupCommands, SignalsAreReadStrictlyAndFactsAlwaysAnswer) {
  SetupRig rig;
  rig.start(progress_config(R"({"step":"welcome","modelsSkipped":null,"tryCounted":false})"));
  // The kind is found even when it is not the first key of the object.
  EXPECT_EQ(*rig.run("record_setup_signal", R"({"signal":{"permission":"microphone","kind":"permission","state":"granted"}})"), "null");
  EXPECT_FALSE(rig.run("record_setup_signal", R"({"signal":{"kind":"step","screen":"models"}})"));
  auto facts = rig.run("setup_facts");
  ASSERT_TRUE(facts) << facts.error();
  // Just the end of the reply is matched, which leaves the first name open.
  EXPECT_NE(facts->find(R"("globeKey":"notApplicable","temporaryLocation":false})"), std::string::npos) << *facts;
}

TEST(SetupFirstName, IsTheFirstGivenName) {
  // The long name has 60 letters and is cut to 40: the first 26 and then a to n. The last case has
  // an ideographic space in front and an em space in the middle, so splitting on ASCII spaces
  // alone would fail it, and its accented letter must come through whole.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Lovelace, Ada Augusta", "Ada"},
      {"   Grace Hopper", "Grace"},
      {"Ada", "Ada"},
      {"    ", std::nullopt},
      {"Lovelace,   ", std::nullopt},
      {"Abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefgh", "Abcdefghijklmnopqrstuvwxyzabcdefghijklmn"},
      {"\u3000Jos\u00e9\u2003Luis", "Jos\u00e9"},
  };
  for (const auto& [display, first] : cases) EXPECT_EQ(setup_first_name(display), first) << display;
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
