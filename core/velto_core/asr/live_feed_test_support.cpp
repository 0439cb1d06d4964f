// g++ 12 takes the observer's std::function inside a moved LiveStream for uninitialised when
// this file compiles alone (a known false positive at -O2), as in live_feed.cpp; set before the
// headers, where the worker's join is instantiated.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "velto_core/asr/live_feed_test_support.hpp"

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/testing/model_hub_fixture.hpp"
#include "velto_core/asr/model_hub_test_support.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::asr::testing {

namespace models = velto_asr::models;

LiveFeedTest::LiveFeedTest() = default;
LiveFeedTest::~LiveFeedTest() = default;

void LiveFeedTest::SetUp() {
  hub_ = shipped_model_hub();
  lifecycle_ = asr_lifecycle_new(velto_asr::make_engine_loader(velto_asr::AcceleratorChoice::Auto), std::nullopt);
  // A resident batch engine that the feed must evict first.
  ASSERT_TRUE(ensure_loaded(*lifecycle_, models::kTdtModelId, 0));
  ASSERT_TRUE(resident_descriptor(*lifecycle_).has_value());
}

LiveFeedRequest LiveFeedTest::request(std::string model_id, const std::vector<std::vector<float>>& chunks,
                                      std::uint64_t gaps, std::size_t capacity) {
  auto [sender, receiver] = capture::make_channel<std::vector<float>>(capacity);
  for (const auto& c : chunks) EXPECT_EQ(sender.try_send(c), capture::TrySend::Sent);
  sender_ = std::move(sender);
  gaps_ = capture::new_counter();
  gaps_->store(gaps);
  auto claim = try_claim_residency(*lifecycle_);
  EXPECT_TRUE(claim.has_value());
  FailureObserverSlot observer = [obs = observed_](std::string text) {
    velto_base::sync::LockGuard lock(obs->mutex);
    obs->texts.push_back(std::move(text));
  };
  return LiveFeedRequest{std::move(receiver), gaps_, std::move(model_id), std::move(*claim), lifecycle_,
                         std::move(observer)};
}

LiveFeedResult LiveFeedTest::run(LiveFeedRequest r) {
  auto handle = spawn_nemotron_feed(std::move(r));
  EXPECT_TRUE(handle.has_value());
  auto joined = handle->join();
  EXPECT_TRUE(joined.has_value());
  return std::move(*joined);
}

std::vector<std::string> LiveFeedTest::observed() {
  velto_base::sync::LockGuard lock(observed_->mutex);
  return observed_->texts;
}

void LiveFeedTest::serve_file(const std::string& repo, const std::string& revision, const std::string& name,
                              std::string content) {
  hub_->hub.add_file(repo, revision, name, std::move(content));
}

}  // namespace velto_core::asr::testing
