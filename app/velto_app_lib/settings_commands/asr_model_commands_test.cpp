// The speech model choice: which ids are refused and in which words, what the settings keep,
// and the rows of the model list.
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/asr_model_commands.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace models = velto_asr::models;

// An owned copy, so that a test can switch models on or off without touching the shared catalogue.
std::vector<ModelCatalogEntry> catalog() { return {models::model_catalog().begin(), models::model_catalog().end()}; }

class AsrModelChoiceTest : public ::testing::Test {
 protected:
  // The text must be written before app_state_init runs, as the state is built from this
  // directory; without text no config file is put there.
  void start(std::optional<std::string> text = std::nullopt) {
    if (text) std::ofstream(dir_.path() / "config.json") << *text;
    state_ = settings::app_state_init(dir_.path());
  }
  velto_core::config::AppConfig config() {
    velto_base::sync::LockGuard lock(state_->settings_lock);
    return state_->config;
  }
  // Declared before state_ so that the directory outlives the test's hold on the state: members
  // are destroyed in reverse order.
  velto_base::testing::TempDir dir_;
  std::shared_ptr<settings::AppState> state_;
};

TEST_F(AsrModelChoiceTest, AChoiceIsSavedAsTheReleasesOrAsPicked) {
  start();
  const auto rows = catalog();
  struct Case {
    std::string_view id;
    bool installed;
    std::optional<std::string> picked;
    std::optional<std::string> asr_model;
  };
  // The rows share one state and build on each other: the first sets asr_model to the standard
  // model, which the second must leave in place while it clears the pick, and only the third moves
  // it.
  const Case cases[] = {
      {models::kTdtModelId, true, std::string(models::kTdtModelId), std::string(models::kTdtModelId)},
      {models::kStreamingModelId, false, std::nullopt, std::string(models::kTdtModelId)},  // not on disk: kept
      {models::kStreamingModelId, true, std::nullopt, std::string(models::kStreamingModelId)},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(store_asr_model_choice(*state_, rows, c.id, c.installed)) << c.id;
    EXPECT_EQ(config().dictation_model.picked, c.picked) << c.id;
    EXPECT_EQ(config().asr_model, c.asr_model) << c.id;
  }
  // Reads the file afresh, to show that the choice reached the disk and not only the state in
  // memory.
  auto on_disk = velto_core::config::load_config(dir_.path() / "config.json", {}).config;
  EXPECT_EQ(on_disk.asr_model, std::string(models::kStreamingModelId));
}

TEST_F(AsrModelChoiceTest, RefusalsComeBeforeTheWriteRefusal) {
  // This version makes the settings refuse writes, as the last case shows; the other ids must get
  // their own message first.
  start(R"({"version":29})");
  auto rows = catalog();
  for (auto& r : rows) r.enabled = r.id != models::kTdtModelId;  // the standard model not offered here
  struct Case {
    std::string_view id, want;
  };
  // Ids are matched exactly, so a capital P alone makes the standard model's id unknown.
  const Case cases[] = {
      {"whisper-large", "\"whisper-large\" is not a known ASR model id"},
      {"Parakeet-tdt-0.6b-v3-int8-prs", "\"Parakeet-tdt-0.6b-v3-int8-prs\" is not a known ASR model id"},
      {models::kTdtModelId, "\"parakeet-tdt-0.6b-v3-int8-prs\" is not yet available for selection"},
      {models::kStreamingModelId, "Update Velto to change settings."},
  };
  for (const auto& c : cases) {
    auto out = store_asr_model_choice(*state_, rows, c.id, true);
    ASSERT_FALSE(out) << c.id;
    EXPECT_EQ(out.error(), c.want);
  }
}

TEST(AsrModelRows, RowsFollowTheCandidatesAndTheCache) {
  const auto rows = catalog();
  velto_core::config::AppConfig config;
  config.dictation_model.picked = "whisper-small";  // a former id of the standard model
  const auto* wanted = wanted_dictation_model(rows, config);
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(wanted->id, models::kTdtModelId);
  // Only the standard model gets a size, so it alone must come out as installed.
  const auto list = asr_model_rows(dictation_model_candidates(rows), models::find_catalog_entry(rows, models::kStreamingModelId),
                                   wanted, [](std::string_view id) -> std::optional<std::uint64_t> {
                                     if (id == models::kTdtModelId) return 1234;
                                     return std::nullopt;
                                   });
  ASSERT_EQ(list.size(), 2u);
  // The engine text comes from the kind, displayName from the catalogue's tier and language from
  // its description.
  EXPECT_EQ(*velto_base::json::to_text(list[0]),
            R"({"id":"parakeet-tdt-0.6b-v3-int8-prs","engine":"murrow","installed":true,"isStreaming":false,)"
            R"("displayName":"Standard","language":"25 European languages","hosting":"hub_download",)"
            R"("sizeBytes":1234,"recommended":false,"wanted":true})");
  EXPECT_EQ(list[1].engine, "nemotron-streaming");
  EXPECT_TRUE(list[1].is_streaming);
  EXPECT_FALSE(list[1].installed);
  EXPECT_EQ(list[1].size_bytes, std::nullopt);
  EXPECT_TRUE(list[1].recommended);
  EXPECT_FALSE(list[1].wanted);

  // A pick that resolves to nothing must give the default model, not null.
  config.dictation_model.picked = "unknown";
  EXPECT_EQ(wanted_dictation_model(rows, config)->id, models::kStreamingModelId);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
