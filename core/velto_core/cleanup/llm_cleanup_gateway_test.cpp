#include "velto_core/cleanup/llm_cleanup_gateway_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_core/llm/testing/provider_request.hpp"

namespace velto_core::cleanup {
namespace {

using namespace std::chrono_literals;
using llm::testing::Mode;
using testing::LlmCleanupGatewayTest;
using testing::aborted;
using velto_base::testing::eventually;

TEST_F(LlmCleanupGatewayTest, AnswersAndErrorsOfTheOwnServer) {
  auto gw = gateway();
  auto answer = start(gw->cleanup(" um hello ", own, 4000ms)).get();
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->text, "Cleaned text.");
  EXPECT_EQ(answer->model, "slow-model");
  EXPECT_EQ(answer->prompt_version, "cleanup/v4");
  EXPECT_EQ(answer->tokens_in, 12u);
  EXPECT_EQ(answer->tokens_out, 5u);
  EXPECT_EQ(answer->cost_usd, 0.0);
  // The request: the cleanup prompt of the configured version, no output-token limit.
  const auto seen = server.seen();
  // The text goes in untrimmed: the template puts one space on each side and " um hello " brings
  // its own, hence two.
  EXPECT_EQ(seen.body_string("/messages/1/content"), "<transcript>  um hello  </transcript>");
  EXPECT_TRUE(seen.body_string("/messages/0/content")
                  .ends_with("<custom_instructions> be brief </custom_instructions>\n<vocabulary> Nginx </vocabulary>"));
  EXPECT_FALSE(seen.body_has("/max_tokens"));

  server.set_status(503, "overloaded");
  auto http = start(gw->cleanup("x", own, 4000ms)).get();
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().kind, LlmError::Kind::ProviderHttp);
  EXPECT_EQ(http.error().status, 503);
  EXPECT_EQ(http.error().body, "overloaded");
  EXPECT_EQ(http.error().text, llm::LlmError::http(503, "overloaded").message());
  EXPECT_EQ(llm_error_class(http.error()), "provider_http 503");

  auto unknown = start(gw->cleanup("x", ProviderConfig{"mistral", "m", {}, PromptVersion::CleanupV4}, 4000ms)).get();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().kind, LlmError::Kind::Config);
  EXPECT_EQ(unknown.error().text, "invalid llm gateway configuration: unknown cleanup provider `mistral`");
  // Two requests are the good one and the 503. The unknown provider was refused before anything
  // was sent.
  EXPECT_EQ(server.seen().count, 2);
}

TEST_F(LlmCleanupGatewayTest, ASilentServerIsAbortedToo) {
  // Most providers send nothing at all until the answer is ready.
  server.set(Mode::Slow);
  // Far longer than the 4000 ms budget, so the answer cannot arrive before the abort.
  server.set_delay(30s);
  auto gw = gateway();
  auto answer = start(gw->cleanup("hello", own, 4000ms));
  // Advancing before the budget's sleep has begun would not count towards it, and the call would
  // stay pending.
  wait_for_call(1);
  timer.advance(4000ms);
  auto a = answer.get();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().kind, LlmError::Kind::Timeout);
  EXPECT_EQ(a.error().timeout_ms, 4000u);
  // The timeout may reach the caller before the blocked call has returned and been recorded, so
  // this polls.
  ASSERT_TRUE(eventually([&] { return recording->ended().size() == 1; }));
  EXPECT_TRUE(aborted(recording->ended()[0]));
}

}  // namespace
}  // namespace velto_core::cleanup
