#pragma once
// For the live feed's tests: the tiny models served by a fake hub, a lifecycle with the batch
// model resident, and the capture side of a feed. The fixture is compiled in
// live_feed_test_support.cpp alone, so the tests do not compile the hub's HTTP server.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velto_core/asr/live_feed.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_asr::testing {
struct ModelHubFixture;
}

namespace velto_core::asr::testing {

struct Observed {
  velto_base::sync::Mutex mutex;
  std::vector<std::string> texts VELTO_GUARDED_BY(mutex);
};

class LiveFeedTest : public ::testing::Test {
 protected:
  LiveFeedTest();
  ~LiveFeedTest() override;
  void SetUp() override;

  // The capture side: a tap of `chunks` (then closed when `close`), and the consumer's request.
  LiveFeedRequest request(std::string model_id, const std::vector<std::vector<float>>& chunks, std::uint64_t gaps = 0,
                          std::size_t capacity = 0);
  [[nodiscard]] LiveFeedResult run(LiveFeedRequest r);
  std::vector<std::string> observed();
  // The hub serves `content` as the file `name` of a repository at a revision.
  void serve_file(const std::string& repo, const std::string& revision, const std::string& name, std::string content);

  std::shared_ptr<velto_asr::testing::ModelHubFixture> hub_;
  std::shared_ptr<AsrLifecycle> lifecycle_;
  capture::Sender<std::vector<float>> sender_;
  capture::DropCounter gaps_;
  std::shared_ptr<Observed> observed_ = std::make_shared<Observed>();
};

}  // namespace velto_core::asr::testing
