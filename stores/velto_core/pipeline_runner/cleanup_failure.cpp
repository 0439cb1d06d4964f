/*
 * Turns a cleanup failure kind into its text and back through one table, so the two directions
 * cannot disagree.
 */
#include "velto_core/pipeline_runner/cleanup_failure.hpp"

#include <array>
#include <cstddef>

namespace velto_core::pipeline_runner {

namespace {
// Entries stand in the enum's order, since the enum value is the index; a kind added in the middle
// needs its name in the same place.
constexpr std::array<std::string_view, 10> kKindNames = {
    "runtime_missing", "model_missing",   "spawn_failed",   "ready_timeout",     "disabled_for_session",
    "request_failed",  "empty_output",    "schema_invalid", "artifact_corrupt",  "download_failed"};
}

std::string_view cleanup_failure_kind_name(CleanupFailureKind kind) {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<CleanupFailureKind> parse_cleanup_failure_kind(std::string_view text) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == text) return static_cast<CleanupFailureKind>(i);
  }
  return std::nullopt;
}

}  // namespace velto_core::pipeline_runner
