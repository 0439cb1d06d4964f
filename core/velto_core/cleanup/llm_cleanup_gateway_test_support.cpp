#include "velto_core/cleanup/llm_cleanup_gateway_test_support.hpp"

#include <exception>

#include "velto_core/llm/testing/provider_request.hpp"

namespace velto_core::cleanup::testing {
namespace {

template <class T>
Task<void> fulfil(Task<T> task, std::promise<T> done) {
  try {
    done.set_value(co_await std::move(task));
  } catch (...) {
    done.set_exception(std::current_exception());
  }
}

// The runtime's compiled spawn: spawning with a future is costly to compile for every type.
template <class T>
std::future<T> start_on(velto_base::async::Runtime& rt, Task<T> task) {
  std::promise<T> done;
  auto result = done.get_future();
  rt.detach(fulfil(std::move(task), std::move(done)));
  return result;
}

}  // namespace

llm::LlmResult RecordingGateway::cleanup(std::string_view text, const llm::CleanupRequest& request,
                                         std::stop_token stop) {
  auto result = inner_.cleanup(text, request, std::move(stop));
  std::lock_guard lock(mutex_);
  ended_.push_back(result);
  return result;
}

llm::LlmResult RecordingGateway::coherence_pass() { return inner_.coherence_pass(); }

llm::LlmResult RecordingGateway::complete(const llm::LlmRequest& request, const llm::ProviderConfig& provider,
                                          const llm::ModelPrices& prices, std::stop_token stop) {
  return inner_.complete(request, provider, prices, std::move(stop));
}

std::vector<llm::LlmResult> RecordingGateway::ended() {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool aborted(const llm::LlmResult& r) { return !r && r.error() == llm::LlmError::transport("the call was cancelled"); }

LlmCleanupGatewayTest::LlmCleanupGatewayTest() = default;
LlmCleanupGatewayTest::~LlmCleanupGatewayTest() = default;

std::shared_ptr<LlmCleanupGateway> LlmCleanupGatewayTest::gateway() {
  CleanupRoutes routes{config::OwnServerConfig{server.base_url(), "slow-model", 8192}, llm::own_server_key::None{},
                       false};
  return std::make_shared<LlmCleanupGateway>(watchdog::WatchContext{&rt, &timer}, recording, std::move(routes));
}

std::future<std::expected<CleanupResponse, LlmError>> LlmCleanupGatewayTest::start(
    Task<std::expected<CleanupResponse, LlmError>> task) {
  return start_on(rt, std::move(task));
}
std::future<CleanupOutcome> LlmCleanupGatewayTest::start(Task<CleanupOutcome> task) { return start_on(rt, std::move(task)); }
std::future<watchdog::Watched<CleanupOutcome>> LlmCleanupGatewayTest::start(Task<watchdog::Watched<CleanupOutcome>> task) {
  return start_on(rt, std::move(task));
}

int LlmCleanupGatewayTest::calls() const { return server.seen().count; }

void LlmCleanupGatewayTest::wait_for_call(int nth) {
  ASSERT_TRUE(velto_base::testing::eventually([&] { return calls() == nth && timer.sleepers() >= 1; }));
}

}  // namespace velto_core::cleanup::testing
