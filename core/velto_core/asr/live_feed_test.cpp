#include "velto_core/asr/live_feed.hpp"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/models.hpp"
#include "velto_asr/nemotron/streaming_engine.hpp"
#include "velto_asr/testing/speech_clips.hpp"
#include "velto_core/asr/live_feed_test_support.hpp"

namespace velto_core::asr {
namespace {

namespace asr = velto_core::asr;
namespace capture = velto_core::capture;
namespace models = velto_asr::models;
using velto_asr::nemotron::NemotronStreamingEngine;
const std::filesystem::path kModels(VELTO_TEST_MODELS_DIR);
constexpr std::string_view kModelId = models::kStreamingModelId;

using testing::LiveFeedTest;
using testing::Observed;

TEST_F(LiveFeedTest, StreamsADictationAndHandsTheStreamToTheFinalize) {
  const auto clip = velto_asr::testing::read_speech_clip("hello.f32");
  std::vector<std::vector<float>> chunks;
  for (std::size_t at = 0; at < clip.size(); at += 1600) {  // the capture's 100 ms blocks
    chunks.emplace_back(clip.begin() + static_cast<std::ptrdiff_t>(at),
                        clip.begin() + static_cast<std::ptrdiff_t>(std::min(at + 1600, clip.size())));
  }
  chunks.insert(chunks.begin() + 3, std::vector<float>{});  // empty blocks are skipped
  auto r = request(std::string(kModelId), chunks);
  sender_.release();  // the capture stops
  auto live = run(std::move(r));
  ASSERT_TRUE(live.has_value()) << live.error();
  EXPECT_FALSE(live->status.abandoned);
  EXPECT_FALSE(asr::resident_descriptor(*lifecycle_).has_value());  // the batch engine went first
  EXPECT_TRUE(lifecycle_->standalone->load());
  auto* engine = dynamic_cast<NemotronStreamingEngine*>(live->engine.get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->epoch(), 1u);  // one reset before the first chunk
  EXPECT_EQ(engine->samples_fed(), clip.size());

  auto done = asr::finalize_stream_guarded(std::move(*live));
  ASSERT_TRUE(done.has_value()) << asr_engine_error_fmt(done.error().first);
  EXPECT_EQ(done->first.text, "hello world from velto");
  EXPECT_EQ(done->second.model_id, kModelId);
  EXPECT_FALSE(lifecycle_->standalone->load());  // released with the stream
  EXPECT_TRUE(observed().empty());
}

TEST_F(LiveFeedTest, TapGapsAbandonTheStream) {
  for (const bool gap_first : {true, false}) {
    SCOPED_TRACE(gap_first ? "gap before the first chunk" : "gap after the last chunk");
    observed_ = std::make_shared<Observed>();
    // A tap of one place, so the test knows what the consumer has read.
    auto r = request(std::string(kModelId), {}, gap_first ? 1 : 0, 1);
    auto handle = spawn_nemotron_feed(std::move(r));
    ASSERT_TRUE(handle.has_value());
    auto push = [&](std::vector<float> chunk) {
      while (sender_.try_send(chunk) == capture::TrySend::Full) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    push(std::vector<float>(1600, 0.1f));
    if (!gap_first) {
      push(std::vector<float>(1600, 0.1f));
      // Once this empty block is taken, the chunk before it has been fed.
      push({});
      push({});
      gaps_->fetch_add(1);
    }
    sender_.release();
    auto joined = handle->join();
    ASSERT_TRUE(joined.has_value());
    ASSERT_TRUE(joined->has_value()) << joined->error();
    auto& live = **joined;
    EXPECT_TRUE(live.status.abandoned);
    EXPECT_EQ(live.status.kind, asr::kTapGapDetected);
    EXPECT_EQ(observed(), (std::vector<std::string>{"streaming consumer failed: tap_gap_detected"}));
    auto* engine = dynamic_cast<NemotronStreamingEngine*>(live.engine.get());
    ASSERT_NE(engine, nullptr);
    EXPECT_EQ(engine->samples_fed(), gap_first ? 0u : 3200u);
    auto done = asr::finalize_stream_guarded(std::move(live));
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().first, AsrError::inference_failed("live stream abandoned (tap_gap_detected)"));
    EXPECT_FALSE(lifecycle_->standalone->load());
  }
}

TEST_F(LiveFeedTest, AnEmptyTapGivesAFreshStream) {
  auto r = request(std::string(kModelId), {});
  sender_.release();
  auto live = run(std::move(r));
  ASSERT_TRUE(live.has_value()) << live.error();
  auto* engine = dynamic_cast<NemotronStreamingEngine*>(live->engine.get());
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(engine->samples_fed(), 0u);
  EXPECT_EQ(engine->epoch(), 1u);
}

TEST_F(LiveFeedTest, FailuresReachTheObserverAndReleaseTheClaim) {
  std::vector<models::ModelCatalogEntry> catalog(models::model_catalog().begin(), models::model_catalog().end());
  auto unpinned = catalog;
  catalog[1].enabled = false;
  std::get<models::HubSource>(unpinned[1].source).revision = std::string(40, 'e');  // the hub has nothing there
  struct Case {
    const char* name;
    std::string model_id;
    std::span<const models::ModelCatalogEntry> catalog;
    std::string error_start;
  };
  const Case cases[] = {
      {"unknown id", "no-such-model", models::model_catalog(), "no-such-model is not a registry entry"},
      {"disabled entry", std::string(kModelId), catalog, std::string(kModelId) + " is disabled in the registry"},
      {"unresolvable folder", std::string(kModelId), unpinned,
       "nemotron artifact resolution failed: asr model download failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    observed_ = std::make_shared<Observed>();
    ASSERT_TRUE(asr::ensure_loaded(*lifecycle_, models::kTdtModelId, 0));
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
  serve_file(src.repo, src.revision, "decoder_joint.onnx", "not a model");
  auto r = request(std::string(kModelId), {});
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
