/*
 * Builds the gateway under test around a recorder that forwards to the real chat gateway and keeps
 * a copy of each cleanup result. A test starts a call, waits until it is in flight, moves the
 * timer and then reads from the recorder how the inner call ended.
 */
#include "velto_core/cleanup/llm_cleanup_gateway_test_support.hpp"

#include "velto_core/llm/testing/provider_request.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::cleanup::testing {

llm::LlmResult RecordingGateway::cleanup(std::string_view text, const llm::CleanupRequest& request,
                                         std::stop_token stop) {
  // The lock is taken only after the inner call returns, so `ended()` can be polled while a call
  // is still blocked on the network.
  auto result = inner_.cleanup(text, request, std::move(stop));
  velto_base::sync::LockGuard lock(mutex_);
  ended_.push_back(result);
  return result;
}

llm::LlmResult RecordingGateway::coherence_pass() { return inner_.coherence_pass(); }

llm::LlmResult RecordingGateway::complete(const llm::LlmRequest& request, const llm::ProviderConfig& provider,
                                          const llm::ModelPrices& prices, std::stop_token stop) {
  return inner_.complete(request, provider, prices, std::move(stop));
}

std::vector<llm::LlmResult> RecordingGateway::ended() {
  velto_base::sync::LockGuard lock(mutex_);
  return ended_;
}

bool aborted(const llm::LlmResult& r) { return !r && r.error() == llm::LlmError::transport("the call was cancelled"); }

LlmCleanupGatewayTest::LlmCleanupGatewayTest() = default;
LlmCleanupGatewayTest::~LlmCleanupGatewayTest() = default;

// Each call builds a new gateway, but the runtime, timer and recorder are the fixture's, so
// `ended()` collects across all of them.
std::shared_ptr<LlmCleanupGateway> LlmCleanupGatewayTest::gateway() {
  CleanupRoutes routes{config::OwnServerConfig{server.base_url(), "slow-model", 8192}, llm::own_server_key::None{},
                       false};
  return std::make_shared<LlmCleanupGateway>(watchdog::WatchContext{&rt, &timer}, recording, std::move(routes));
}

int LlmCleanupGatewayTest::calls() const { return server.seen().count; }

void LlmCleanupGatewayTest::wait_for_call(int nth) {
  // Both conditions matter: the request must have arrived and the budget must be sleeping. The
  // count is compared exactly, so an extra request fails the wait.
  ASSERT_TRUE(velto_base::testing::eventually([&] { return calls() == nth && timer.sleepers() >= 1; }));
}

}  // namespace velto_core::cleanup::testing
