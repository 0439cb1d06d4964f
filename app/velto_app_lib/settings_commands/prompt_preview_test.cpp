// The prompt previews: which version and transcript the cleanup preview renders for the
// settings and the history, and the fixed notes preview.
#include "velto_app_lib/settings_commands/prompt_preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/dictation/jobs_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace fs = std::filesystem;

// Holds a settings state and a history store over one temporary directory. Members are destroyed
// in reverse order, so the store and the state let go of their files before the directory goes;
// keep the directory declared first.
struct PreviewRig {
  explicit PreviewRig(std::string_view config) {
    // The stream is a temporary, closed at the end of this statement, so the config is complete on
    // disk before app_state_init reads the directory.
    std::ofstream(dir.path() / "config.json") << config;
    state = settings::app_state_init(dir.path());
    store = *velto_core::history::open_trace_store(dir.path() / "history.redb");
  }
  // The time also forms the entry's id, so each call in a test needs a different one: 10 gives
  // "t10". The method returns void because ASSERT_TRUE needs that.
  void dictated(std::optional<std::string> raw, std::uint64_t at) {
    ASSERT_TRUE(store->insert(dictation::testing::history_entry("t" + std::to_string(at), at, std::move(raw), "x")));
  }
  // Passes no profile cell, so the local case below shows the prompt chosen when no profile is
  // known.
  PromptPreview preview(bool wiping = false) { return prompt_preview(*state, nullptr, store.get(), wiping); }

  velto_base::testing::TempDir dir;
  std::shared_ptr<settings::AppState> state;
  std::shared_ptr<velto_core::history::DiskTraceStore> store;
};

TEST(PromptPreview, VersionFollowsMarkdownThenModeAndTheTranscriptTheNewestDictation) {
  struct Case {
    const char* config;
    const char* version;
  };
  const Case cases[] = {
      {R"({"version":28,"cleanup_mode":"off"})", "cleanup/v3"},
      {R"({"version":28,"cleanup_mode":"cloud"})", "cleanup/v3"},
      {R"({"version":28,"cleanup_mode":"local"})", "cleanup/v3"},
      {R"({"version":28,"cleanup_mode":"cloud","markdown_enabled":true})", "markdown/v1"},
  };
  // Each case gets a new rig with an empty history, so the sample must appear whatever the mode.
  for (const auto& c : cases) {
    PreviewRig rig(c.config);
    auto p = rig.preview();
    EXPECT_EQ(p.prompt_version, c.version) << c.config;
    EXPECT_TRUE(p.transcript_is_sample);
    EXPECT_NE(p.user.find("push the release to friday"), std::string::npos) << p.user;
  }

  // One rig serves the remaining steps, and its history grows from one to the next: first an entry
  // at 10 with text, then a newer one at 20 without.
  PreviewRig rig(R"({"version":28})");
  rig.dictated("please book the studio", 10);
  auto own = rig.preview();
  EXPECT_FALSE(own.transcript_is_sample);
  EXPECT_NE(own.user.find("please book the studio"), std::string::npos);
  // A wipe in progress never reads the history.
  EXPECT_TRUE(rig.preview(true).transcript_is_sample);
  // The newest entry's text was cleared: the sample, though an older entry has text.
  rig.dictated(std::nullopt, 20);
  EXPECT_TRUE(rig.preview().transcript_is_sample);
  // Compares the whole text, which fixes the names and the order of the keys.
  EXPECT_EQ(write_prompt_preview(PromptPreview{"cleanup/v3", "s", "u", true}),
            R"({"promptVersion":"cleanup/v3","system":"s","user":"u","transcriptIsSample":true,"editable":false})");
}

// The vocabulary entry rewrites a word that occurs in the sample. Finding the written form in the
// user prompt shows that normalising ran before rendering.
TEST(PromptPreview, TheSampleIsNormalisedAsADictation) {
  PreviewRig rig(R"({"version":28,"vocabulary":[{"spoken":"friday","written":"Friday the 13th"}]})");
  auto p = rig.preview();
  EXPECT_TRUE(p.transcript_is_sample);
  EXPECT_NE(p.user.find("Friday the 13th"), std::string::npos) << p.user;
}

TEST(PromptPreview, CommandsAnswerThroughTheRegistry) {
  testing::FakeApp fx;
  commands::Registry registry;
  register_settings_commands(registry);
  // Run before any settings state is set, so the command must answer with an error.
  auto missing = registry.run(*fx.app, "get_prompt_preview", *velto_base::json::parse("{}"));
  ASSERT_FALSE(missing);
  fx.app->states().settings = settings::app_state_init(fx.dir.path());
  // The services have to be running before the next call, because the handler dereferences them.
  fx.start_services();
  auto preview = registry.run(*fx.app, "get_prompt_preview", *velto_base::json::parse("{}"));
  ASSERT_TRUE(preview) << preview.error();
  EXPECT_NE(preview->find(R"("transcriptIsSample":true,"editable":false})"), std::string::npos);

  // Two runs must give identical text, which would fail if anything that changes between calls
  // entered the meeting prompt.
  auto a = registry.run(*fx.app, "get_meeting_prompt_preview", *velto_base::json::parse("{}"));
  auto b = registry.run(*fx.app, "get_meeting_prompt_preview", *velto_base::json::parse("{}"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_TRUE(a->starts_with(R"({"promptVersion":"meeting-summary/v4","system":")")) << *a;
  EXPECT_NE(a->find("Speaker 1: The build went up last night"), std::string::npos);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
