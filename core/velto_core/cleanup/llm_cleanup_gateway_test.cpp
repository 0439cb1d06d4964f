#include "velto_core/cleanup/llm_cleanup_gateway.hpp"

#include <future>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include "velto_base/clock/clock.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_core/llm/testing/provider_servers.hpp"
#include "velto_core/watchdog/manual_timer.hpp"

namespace velto_core::cleanup {
namespace {

using namespace std::chrono_literals;
using llm::testing::Mode;
using llm::testing::ProviderServer;

using velto_base::testing::eventually;

// The real gateway, remembering how each of its cleanup calls ended.
class RecordingGateway final : public llm::LlmGateway {
 public:
  llm::LlmResult cleanup(std::string_view text, const llm::CleanupRequest& request, std::stop_token stop) override {
    auto result = inner_.cleanup(text, request, std::move(stop));
    std::lock_guard lock(mutex_);
    ended_.push_back(result);
    return result;
  }
  llm::LlmResult coherence_pass() override { return inner_.coherence_pass(); }
  llm::LlmResult complete(const llm::LlmRequest& request, const llm::ProviderConfig& provider,
                          const llm::ModelPrices& prices, std::stop_token stop) override {
    return inner_.complete(request, provider, prices, std::move(stop));
  }
  std::vector<llm::LlmResult> ended() {
    std::lock_guard lock(mutex_);
    return ended_;
  }

 private:
  llm::ChatGateway inner_;
  std::mutex mutex_;
  std::vector<llm::LlmResult> ended_;  // guarded by mutex_
};

// How the gateway's call ends when its stop token is set mid-transfer.
bool aborted(const llm::LlmResult& r) { return !r && r.error() == llm::LlmError::transport("the call was cancelled"); }

struct LlmCleanupGatewayTest : ::testing::Test {
  // One blocking thread: a call still blocked on the network would hold up every later one.
  velto_base::async::Runtime rt{1, 1};
  velto_base::clock::ManualClock clock;
  watchdog::ManualStageTimer timer{clock};
  ProviderServer server;
  std::shared_ptr<RecordingGateway> recording = std::make_shared<RecordingGateway>();
  ProviderConfig own{"own_server", "slow-model", {{"Nginx"}, "be brief"}, PromptVersion::CleanupV4};

  std::shared_ptr<LlmCleanupGateway> gateway() {
    CleanupRoutes routes{config::OwnServerConfig{server.base_url(), "slow-model", 8192}, llm::own_server_key::None{},
                         false};
    return std::make_shared<LlmCleanupGateway>(watchdog::WatchContext{&rt, &timer}, recording, std::move(routes));
  }
  template <class T>
  std::future<T> start(velto_base::async::Task<T> task) {
    return asio::co_spawn(rt.executor(), std::move(task), asio::use_future);
  }
  // Once the request is at the server and the budget's timer is set.
  void wait_for_call(int nth) {
    ASSERT_TRUE(eventually([&] { return server.seen().count == nth && timer.sleepers() >= 1; }));
  }
};

TEST_F(LlmCleanupGatewayTest, AnswersAndErrorsOfTheOwnServer) {
  auto gw = gateway();
  auto answer = rt.block_on(gw->cleanup(" um hello ", own, 4000ms));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->text, "Cleaned text.");
  EXPECT_EQ(answer->model, "slow-model");
  EXPECT_EQ(answer->prompt_version, "cleanup/v4");
  EXPECT_EQ(answer->tokens_in, 12u);
  EXPECT_EQ(answer->tokens_out, 5u);
  EXPECT_EQ(answer->cost_usd, 0.0);
  // The request: the cleanup prompt of the configured version, no output-token limit.
  const auto body = server.seen().body;
  EXPECT_EQ(body["messages"][1]["content"], "<transcript>  um hello  </transcript>");
  EXPECT_TRUE(body["messages"][0]["content"].get<std::string>().ends_with(
      "<custom_instructions> be brief </custom_instructions>\n<vocabulary> Nginx </vocabulary>"));
  EXPECT_FALSE(body.contains("max_tokens"));

  server.set_status(503, "overloaded");
  auto http = rt.block_on(gw->cleanup("x", own, 4000ms));
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().kind, LlmError::Kind::ProviderHttp);
  EXPECT_EQ(http.error().status, 503);
  EXPECT_EQ(http.error().body, "overloaded");
  EXPECT_EQ(http.error().text, llm::LlmError::http(503, "overloaded").message());
  EXPECT_EQ(llm_error_class(http.error()), "provider_http 503");

  auto unknown = rt.block_on(gw->cleanup("x", ProviderConfig{"mistral", "m", {}, PromptVersion::CleanupV4}, 4000ms));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, LlmError::Kind::Config);
  EXPECT_EQ(unknown.error().text, "invalid llm gateway configuration: unknown cleanup provider `mistral`");
  EXPECT_EQ(server.seen().count, 2);
}

TEST(LlmCleanupRequest, HostedProvidersByName) {
  const CleanupRoutes none;
  for (auto p : {config::CloudProvider::OpenRouter, config::CloudProvider::OpenAi, config::CloudProvider::Anthropic}) {
    const std::string name(llm::hosted_provider(p).name);
    auto request = llm_cleanup_request(ProviderConfig{name, "gpt-5.6-terra", {{"a"}, std::nullopt},
                                                      PromptVersion::MarkdownV1},
                                       none, 5000ms);
    ASSERT_TRUE(request) << name;
    EXPECT_EQ(request->provider, llm::hosted_provider_config(p, "gpt-5.6-terra", 5000)) << name;
    EXPECT_EQ(request->prices, llm::model_price_per_mtok(p, "gpt-5.6-terra")) << name;
    EXPECT_EQ(request->prompt_version, 4);
    EXPECT_EQ(request->terms, std::vector<std::string>{"a"});
  }
  auto no_server = llm_cleanup_request(ProviderConfig{"own_server", "m", {}, PromptVersion::CleanupV4}, none, 5000ms);
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().text, "invalid llm gateway configuration: no own server is configured");
}

TEST_F(LlmCleanupGatewayTest, BudgetAbortsTheCallAndFreesItsThread) {
  velto_base::logging::CaptureSink logs;
  server.set(Mode::Trickle);
  server.set_delay(30s);
  ProviderConfig fallback{"own_server", "fast-model", {}, PromptVersion::CleanupV4};
  CloudCleanup backend(own, fallback, true, gateway(), 4000ms);
  auto outcome = start(backend.clean(CleanupInput{"hello there", "tid"}));
  wait_for_call(1);
  server.set(Mode::Ok);  // the fallback's request is answered at once
  timer.advance(4000ms);
  // The fallback needs the one blocking thread: it runs only because the slow call was aborted.
  auto o = outcome.get();
  ASSERT_EQ(o.attempts.size(), 2u);
  EXPECT_EQ(std::get<AttemptFailed>(o.attempts[0].result).error, "llm call timed out after 4000ms");
  EXPECT_EQ(o.attempts[0].model, "slow-model");
  EXPECT_TRUE(std::holds_alternative<AttemptSucceeded>(o.attempts[1].result));
  EXPECT_EQ(o.text, "Cleaned text.");
  EXPECT_FALSE(o.reason);
  EXPECT_TRUE(eventually([&] { return server.hangups() == 1; }));
  ASSERT_EQ(recording->ended().size(), 2u);
  EXPECT_TRUE(aborted(recording->ended()[0]));
  auto failed = logs.find("cleanup provider attempt failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("error"), "timeout after 4000ms");

  // Without a fallback the input is delivered, with the reason.
  server.set(Mode::Trickle);
  CloudCleanup alone(own, std::nullopt, true, gateway(), 4000ms);
  auto kept = start(alone.clean(CleanupInput{"hello there", "tid"}));
  wait_for_call(3);
  timer.advance(4000ms);
  auto k = kept.get();
  EXPECT_EQ(k.text, "hello there");
  EXPECT_EQ(k.reason, "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input");
  ASSERT_TRUE(eventually([&] { return recording->ended().size() == 3; }));
  EXPECT_TRUE(aborted(recording->ended()[2]));
  EXPECT_TRUE(eventually([&] { return server.hangups() == 2; }));
}

TEST_F(LlmCleanupGatewayTest, ASilentServerIsAbortedToo) {
  // Most providers send nothing at all until the answer is ready.
  server.set(Mode::Slow);
  server.set_delay(30s);
  auto gw = gateway();
  auto answer = start(gw->cleanup("hello", own, 4000ms));
  wait_for_call(1);
  timer.advance(4000ms);
  auto a = answer.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, LlmError::Kind::Timeout);
  EXPECT_EQ(a.error().timeout_ms, 4000u);
  ASSERT_TRUE(eventually([&] { return recording->ended().size() == 1; }));
  EXPECT_TRUE(aborted(recording->ended()[0]));
}

TEST_F(LlmCleanupGatewayTest, DroppedCallAbortsTheRequest) {
  server.set(Mode::Trickle);
  server.set_delay(30s);
  CloudCleanup backend(own, std::nullopt, true, gateway(), 4000ms);
  // Whatever drops the cleanup task aborts its request: here the finish watch, given up first.
  auto watched = start(watchdog::watch_async(watchdog::WatchContext{&rt, &timer}, watchdog::WatchedStage::Cleanup,
                                             1000ms, "tid", backend.clean(CleanupInput{"hello", "tid"})));
  ASSERT_TRUE(eventually([&] { return server.seen().count == 1 && timer.sleepers() == 2; }));
  timer.advance(1000ms);
  EXPECT_TRUE(watchdog::fired(watched.get()));
  ASSERT_TRUE(eventually([&] { return recording->ended().size() == 1; }));
  EXPECT_TRUE(aborted(recording->ended()[0]));
  EXPECT_TRUE(eventually([&] { return server.hangups() == 1; }));
  // The blocking thread is free for the next job.
  auto job = rt.spawn_blocking([] { return 7; });
  EXPECT_EQ(rt.block_on(job.wait()), velto_base::async::Joined<int>(7));
}

}  // namespace
}  // namespace velto_core::cleanup
