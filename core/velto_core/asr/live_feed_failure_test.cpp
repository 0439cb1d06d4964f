// g++ 12 takes the observer's std::function inside a failed feed's result for uninitialised
// when this file compiles alone (the false positive silenced in live_feed.cpp as well).
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "velto_core/asr/live_feed.hpp"

#include <gtest/gtest.h>

#include "velto_asr/models.hpp"
#include "velto_core/asr/live_feed_test_support.hpp"

namespace velto_core::asr {
namespace {

namespace asr = velto_core::asr;
namespace models = velto_asr::models;

using testing::LiveFeedTest;
using testing::Observed;

// Each case fails at a later stage than the one before: the look-up of the id, the enabled flag,
// then the download. The text, the observer and the state left behind are checked alike for all
// three.
TEST_F(LiveFeedTest, FailuresReachTheObserverAndReleaseTheClaim) {
  std::vector<models::ModelCatalogEntry> catalog(models::model_catalog().begin(), models::model_catalog().end());
  // Copied before entry 1 is disabled below, so this catalogue still has it enabled and its case
  // gets as far as the download.
  auto unpinned = catalog;
  catalog[1].enabled = false;
  std::get<models::HubSource>(unpinned[1].source).revision = std::string(40, 'e');  // the hub has nothing there
  struct Case {
    const char* name;
    std::string model_id;
    // A view only: `catalog` and `unpinned` must outlive the loop that runs the cases.
    std::span<const models::ModelCatalogEntry> catalog;
    std::string error_start;
  };
  const Case cases[] = {
      {"unknown id", "no-such-model", models::model_catalog(), "no-such-model is not a registry entry"},
      {"disabled entry", std::string(models::kStreamingModelId), catalog,
       std::string(models::kStreamingModelId) + " is disabled in the registry"},
      {"unresolvable folder", std::string(models::kStreamingModelId), unpinned,
       "nemotron artifact resolution failed: asr model download failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before request(), whose observer captures the pointer; otherwise the second round
    // would also see the first round's text.
    observed_ = std::make_shared<Observed>();
    // The previous round's feed evicted the batch model. Without loading it again, the eviction
    // check at the end of the round would pass without testing anything.
    ASSERT_TRUE(asr::ensure_loaded(*lifecycle_, models::kTdtModelId, 0));
    // The sender stays open here, so run() returns only if the failure ends the consumer without
    // waiting for the tap to close.
    auto r = request(c.model_id, {std::vector<float>(1600, 0.1f)});
    r.catalog = c.catalog;
    auto result = run(std::move(r));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << result.error();
    EXPECT_EQ(observed(), std::vector<std::string>{result.error()});
    EXPECT_FALSE(lifecycle_->standalone->load());
    EXPECT_FALSE(asr::resident_descriptor(*lifecycle_).has_value());  // evicted before the look-up
  }
}

TEST_F(LiveFeedTest, AModelFolderThatDoesNotLoad) {
  // The hub serves a damaged decoder for the streaming model.
  const auto& src = std::get<models::HubSource>(models::model_catalog()[1].source);
  // The file is replaced at the revision the catalogue asks for, so the artifacts still resolve
  // and the failure comes from loading the engine.
  serve_file(src.repo, src.revision, "decoder_joint.onnx", "not a model");
  auto r = request(std::string(models::kStreamingModelId), {});
  sender_.release();
  auto result = run(std::move(r));
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(result.error().starts_with("nemotron engine load failed: asr inference failed: failed to load "
                                         "nemotron-speech-streaming model \"nemotron-speech-streaming-en-0.6b\" from "))
      << result.error();
  EXPECT_EQ(observed(), std::vector<std::string>{result.error()});
  EXPECT_FALSE(lifecycle_->standalone->load());
}

}  // namespace
}  // namespace velto_core::asr
