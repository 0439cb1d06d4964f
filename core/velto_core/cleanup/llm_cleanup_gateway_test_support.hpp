#pragma once
// For the tests of the cleanup gateway: the real chat gateway against a provider stand-in, with
// a manual budget timer.
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "velto_base/async/runtime.hpp"
#include "velto_base/clock/clock.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/cleanup/budget_timer_test_support.hpp"
#include "velto_core/cleanup/llm_cleanup_gateway.hpp"
#include "velto_core/cleanup/task_future_test_support.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"
#include "velto_core/watchdog/watchdog.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::cleanup::testing {

// The real gateway, remembering how each of its cleanup calls ended.
class RecordingGateway final : public llm::LlmGateway {
 public:
  llm::LlmResult cleanup(std::string_view text, const llm::CleanupRequest& request, std::stop_token stop) override;
  llm::LlmResult coherence_pass() override;
  llm::LlmResult complete(const llm::LlmRequest& request, const llm::ProviderConfig& provider,
                          const llm::ModelPrices& prices, std::stop_token stop) override;
  std::vector<llm::LlmResult> ended();

 private:
  llm::ChatGateway inner_;
  velto_base::sync::Mutex mutex_;
  std::vector<llm::LlmResult> ended_ VELTO_GUARDED_BY(mutex_);
};

// How the gateway's call ends when its stop token is set mid-transfer.
bool aborted(const llm::LlmResult& r);

struct LlmCleanupGatewayTest : ::testing::Test {
  LlmCleanupGatewayTest();
  ~LlmCleanupGatewayTest() override;

  // One blocking thread: a call still blocked on the network would hold up every later one.
  velto_base::async::Runtime rt{1, 1};
  velto_base::clock::ManualClock clock;
  BudgetTimer timer{clock};
  llm::testing::ProviderServer server;
  std::shared_ptr<RecordingGateway> recording = std::make_shared<RecordingGateway>();
  ProviderConfig own{"own_server", "slow-model", {{"Nginx"}, "be brief"}, PromptVersion::CleanupV4};

  std::shared_ptr<LlmCleanupGateway> gateway();
  // Runs `task` on the runtime; its result arrives through the future.
  template <class T>
  std::future<T> start(Task<T> task) {
    return start_on(rt, std::move(task));
  }
  // Requests the server has had so far.
  int calls() const;
  // Once the request is at the server and the budget's timer is set.
  void wait_for_call(int nth);
};

}  // namespace velto_core::cleanup::testing
