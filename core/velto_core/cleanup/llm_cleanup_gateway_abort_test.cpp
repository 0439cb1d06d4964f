/*
 * Runs CloudCleanup over the real gateway adapter against a test server, with a timer moved by
 * hand, to show that a spent budget ends the HTTP request as well as the wait. Server, timer and
 * recording are shared by both halves, so the counts in the second half include the first.
 */
#include "velto_core/cleanup/llm_cleanup_gateway_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::cleanup {
namespace {

using namespace std::chrono_literals;
using llm::testing::Mode;
using testing::LlmCleanupGatewayTest;
using testing::aborted;
using velto_base::testing::eventually;

TEST_F(LlmCleanupGatewayTest, BudgetAbortsTheCallAndFreesItsThread) {
  velto_base::logging::CaptureSink logs;
  server.set(Mode::Trickle);
  server.set_delay(30s);
  ProviderConfig fallback{"own_server", "fast-model", {}, PromptVersion::CleanupV4};
  CloudCleanup backend(own, fallback, true, gateway(), 4000ms);
  auto outcome = start(backend.clean(CleanupInput{"hello there", "tid"}));
  // The first request must be under way before the mode changes, or it could be answered like the
  // fallback's.
  wait_for_call(1);
  server.set(Mode::Ok);  // the fallback's request is answered at once
  // Exactly the budget given to the backend, so the primary's attempt times out.
  timer.advance(4000ms);
  // The fallback needs the one blocking thread: it runs only because the slow call was aborted.
  auto o = outcome.get();
  ASSERT_EQ(o.attempts.size(), 2u);
  EXPECT_EQ(std::get<AttemptFailed>(o.attempts[0].result).error, "llm call timed out after 4000ms");
  EXPECT_EQ(o.attempts[0].model, "slow-model");
  EXPECT_TRUE(std::holds_alternative<AttemptSucceeded>(o.attempts[1].result));
  EXPECT_EQ(o.text, "Cleaned text.");
  EXPECT_FALSE(o.reason);
  // The server notices the closed connection in its own time, so the check is repeated rather than
  // made once.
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
  // The first half made two calls, so this is the third.
  wait_for_call(3);
  timer.advance(4000ms);
  auto k = kept.get();
  EXPECT_EQ(k.text, "hello there");
  EXPECT_EQ(k.reason, "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input");
  // The third ended call is at index 2. Hangups reach only 2, because the fallback's request
  // finished normally.
  ASSERT_TRUE(eventually([&] { return recording->ended().size() == 3; }));
  EXPECT_TRUE(aborted(recording->ended()[2]));
  EXPECT_TRUE(eventually([&] { return server.hangups() == 2; }));
}

}  // namespace
}  // namespace velto_core::cleanup
