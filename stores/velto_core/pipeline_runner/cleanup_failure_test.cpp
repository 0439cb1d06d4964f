/*
 * Checks that failure kind names and their parser agree, and that near misses are refused.
 */
#include "velto_core/pipeline_runner/cleanup_failure.hpp"

#include <gtest/gtest.h>

namespace velto_core::pipeline_runner {
namespace {

TEST(CleanupFailureKind, NamesReadBackExactly) {
  // A literal name ties the table to the enum: the round trip below would also pass with two names
  // swapped.
  EXPECT_EQ(parse_cleanup_failure_kind("ready_timeout"), CleanupFailureKind::ReadyTimeout);
  for (auto kind : {CleanupFailureKind::RuntimeMissing, CleanupFailureKind::DownloadFailed}) {
    EXPECT_EQ(parse_cleanup_failure_kind(cleanup_failure_kind_name(kind)), kind);
  }
  EXPECT_FALSE(parse_cleanup_failure_kind("Ready_timeout"));
  EXPECT_FALSE(parse_cleanup_failure_kind("ready_timeout "));
}

}  // namespace
}  // namespace velto_core::pipeline_runner
