/*
 * Checks CloudCleanup against a scripted gateway: when no call is made, when the fallback is
 * asked, and what reaches the outcome compared with the log. The last test covers the time budget.
 * Each gateway call uses up one scripted answer, so a script must hold at least as many answers as
 * the calls expected.
 */
#include "velto_core/cleanup/cleanup_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::cleanup {
namespace {

using testing::CleanupFixture;
using testing::response;

TEST_F(CleanupFixture, BlankInputOrDisabledMakesNoCall) {
  CloudCleanup on(primary, fallback, true, gw, std::chrono::milliseconds(4000));
  auto o = run(on, " \n\t ");
  // Blank text comes back exactly as given, whitespace included.
  EXPECT_EQ(o.text, " \n\t ");
  EXPECT_TRUE(o.attempts.empty());
  EXPECT_FALSE(o.reason);
  CloudCleanup off(primary, fallback, false, gw, std::chrono::milliseconds(4000));
  EXPECT_FALSE(run(off, "hello").reason);
  // No answers were scripted; this shows that neither the blank text nor the disabled backend
  // reached the gateway.
  EXPECT_TRUE(gw->calls.empty());
  CloudCleanup none(std::nullopt, fallback, true, gw, std::chrono::milliseconds(4000));
  EXPECT_EQ(run(none, "hello").reason, "cleanup enabled but no primary provider configured; preserved cleanup input");
}

TEST_F(CleanupFixture, FallbackRunsOnlyAfterThePrimaryFailed) {
  velto_base::logging::CaptureSink logs;
  // Answers are used in order: the error goes to the primary, the response to the fallback.
  gw->answers = {std::unexpected(LlmError{LlmError::Kind::Transport, "connection refused"}),
                 response("  Hello.  ", "llama-3")};
  CloudCleanup b(primary, fallback, true, gw, std::chrono::milliseconds(4000));
  auto o = run(b, " hello ");
  EXPECT_EQ(o.text, "  Hello.  ");  // not trimmed
  ASSERT_EQ(o.attempts.size(), 2u);
  EXPECT_EQ(std::get<AttemptFailed>(o.attempts[0].result).error, "connection refused");
  EXPECT_EQ(o.attempts[1].model, "llama-3");
  EXPECT_FALSE(o.reason);
  EXPECT_EQ(o.trace_id, "tid");
  // The fallback is sent the original text, spaces included.
  EXPECT_EQ(gw->calls[1].second, " hello ");
  // The user's own server is named "custom" in logs, while the record keeps the real model.
  auto ok = logs.find("cleanup provider attempt succeeded");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].field("model"), "custom");

  // One answer is enough, because a successful primary ends the run before the fallback is asked.
  gw->answers = {response("Hi.")};
  EXPECT_EQ(run(b, "hi").attempts.size(), 1u);
}

TEST_F(CleanupFixture, FailureReasonsAndOwnServerErrorClass) {
  velto_base::logging::CaptureSink logs;
  LlmError timeout{LlmError::Kind::Timeout, "the request timed out after 8000 ms", 8000};
  gw->answers = {std::unexpected(timeout)};
  // The own_server configuration serves as primary here, so its failure goes through the log's
  // special naming.
  CloudCleanup only(fallback, std::nullopt, true, gw, std::chrono::milliseconds(4000));
  auto o = run(only, "x");
  EXPECT_EQ(o.reason, "cleanup skipped: primary provider failed and no fallback is configured; preserved cleanup input");
  // The record keeps the full error text, while the log event checked below has only the class,
  // with the 8000 taken from timeout_ms.
  EXPECT_EQ(std::get<AttemptFailed>(o.attempts[0].result).error, timeout.text);
  EXPECT_EQ(o.attempts[0].model, "llama");
  auto failed = logs.find("cleanup provider attempt failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("model"), "custom");
  EXPECT_EQ(failed[0].field("error"), "timeout after 8000ms");

  gw->answers = {std::unexpected(timeout), std::unexpected(LlmError{LlmError::Kind::ProviderHttp, "503", 0, 503})};
  CloudCleanup both(primary, fallback, true, gw, std::chrono::milliseconds(4000));
  EXPECT_EQ(run(both, "x").reason, "cleanup skipped: primary and fallback providers both failed; preserved cleanup input");
  EXPECT_EQ(llm_error_class(LlmError{LlmError::Kind::ProviderHttp, "", 0, 503}), "provider_http 503");
}

// 150 words is the last count without extra time, and 550 is the first to reach the cap: 4000 + 10
// × 400 = 8000.
TEST(CleanupBudget, GrowsWithWordsBetweenFourAndEightSeconds) {
  EXPECT_EQ(cleanup_budget_for_words(0).count(), 4000);
  EXPECT_EQ(cleanup_budget_for_words(150).count(), 4000);
  EXPECT_EQ(cleanup_budget_for_words(250).count(), 5000);
  EXPECT_EQ(cleanup_budget_for_words(550).count(), 8000);
  EXPECT_EQ(cleanup_budget_for_words(4'000'000'000u).count(), 8000);
}

}  // namespace
}  // namespace velto_core::cleanup
