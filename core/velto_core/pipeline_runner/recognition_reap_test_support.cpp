// The recognition fixture's reaping and its streaming consumers, apart from the stage's own
// runs: each half of the fixture compiles in a file of its own.
#include "velto_core/pipeline_runner/recognition_test_support.hpp"
#include "velto_core/pipeline_runner/stage_runtime_test_support.hpp"

namespace velto_core::pipeline_runner::testing {

std::future<std::string> Recognition::reap(dictation::DiscardedConsumer c) {
  auto reaped = runtime_->rt.spawn_blocking(
      [c = std::move(c)]() mutable { return std::string(dictation::reap_discarded_consumer(std::move(c))); });
  return std::async(std::launch::deferred, [rt = &runtime_->rt, reaped = std::move(reaped)]() mutable {
    return rt->block_on(reaped.wait()).value();
  });
}

asr::NemotronFeedHandle feed_handle(asr::LiveFeedResult result, std::function<void()> before) {
  auto r = std::make_shared<asr::LiveFeedResult>(std::move(result));
  auto w = velto_base::thread::Worker<asr::LiveFeedResult>::spawn(
      "velto-nemotron-feed", [r, before](velto_base::thread::WorkerControl&) {
        if (before) before();
        return std::move(*r);
      });
  return asr::NemotronFeedHandle(std::move(*w));
}

}  // namespace velto_core::pipeline_runner::testing
