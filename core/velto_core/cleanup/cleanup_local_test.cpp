/*
 * Runs LocalCleanup through a blank answer, a runtime error, an arriving model and an unavailable
 * one, checking the attempt record and, where it matters, whether the warning was logged. One fake
 * runtime and one log capture are shared by the steps, so their order counts.
 */
#include "velto_core/cleanup/cleanup_test_support.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"

namespace velto_core::cleanup {
namespace {

using testing::CleanupFixture;
using testing::FakeLocal;
using testing::response;

TEST_F(CleanupFixture, LocalPaths) {
  velto_base::logging::CaptureSink logs;
  auto rt_local = std::make_shared<FakeLocal>();
  rt_local->answer = response("   ");
  auto empty = run(LocalCleanup(LocalReady{"qwen", rt_local}, std::chrono::milliseconds(4000)), "hello");
  EXPECT_EQ(empty.text, "hello");
  EXPECT_EQ(std::get<AttemptFailed>(empty.attempts[0].result).error, "empty_output");
  EXPECT_EQ(empty.reason, "local cleanup failed (empty_output); preserved cleanup input without an LLM pass -- no cloud "
                          "fallback is attempted in Local mode");
  // The name comes from the runtime's status, not from the "qwen" given in LocalReady.
  EXPECT_EQ(empty.attempts[0].model, "qwen-local");
  EXPECT_TRUE(empty.placement);

  rt_local->answer = std::unexpected(CleanupFailureKind::SpawnFailed);
  // Drops the warning logged by the blank answer, which would otherwise fail the check below that
  // a runtime error logs none.
  logs.clear();
  auto kind = run(LocalCleanup(LocalReady{"qwen", rt_local}, std::chrono::milliseconds(4000)), "hello");
  EXPECT_EQ(std::get<AttemptFailed>(kind.attempts[0].result).error, "spawn_failed");
  EXPECT_FALSE(logs.contains("local cleanup unavailable; preserving cleanup input and counting a bug"));

  auto arriving = run(LocalCleanup(LocalModelArriving{"qwen"}, std::chrono::milliseconds(4000)), "hello");
  EXPECT_TRUE(std::holds_alternative<AttemptSkipped>(arriving.attempts[0].result));
  EXPECT_FALSE(arriving.reason);

  // already_counted is left at its default of false, so this case must log the warning.
  auto unavailable =
      run(LocalCleanup(LocalUnavailable{"qwen", CleanupFailureKind::ModelMissing}, std::chrono::milliseconds(4000)), "h");
  EXPECT_EQ(std::get<AttemptFailed>(unavailable.attempts[0].result).error, "model_missing");
  EXPECT_TRUE(logs.contains("local cleanup unavailable; preserving cleanup input and counting a bug"));
}

}  // namespace
}  // namespace velto_core::cleanup
