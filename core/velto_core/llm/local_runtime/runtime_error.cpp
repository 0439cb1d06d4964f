/*
 * Converts failure kinds to their fixed text names and back through one shared table.
 */
#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_core::llm::local_runtime {

namespace {
// Indexed by the enum's value, so the order must match LocalFailureKind: RequestFailed is 5 and
// finds "request_failed".
constexpr std::string_view kFailureKindNames[] = {"runtime_missing", "model_missing",        "spawn_failed",
                                                  "ready_timeout",   "disabled_for_session", "request_failed",
                                                  "empty_output",    "schema_invalid",       "artifact_corrupt",
                                                  "download_failed"};
}  // namespace

// There is no range check; the kind must be a declared enumerator.
std::string_view failure_kind_name(LocalFailureKind kind) { return kFailureKindNames[static_cast<std::size_t>(kind)]; }

std::optional<LocalFailureKind> parse_failure_kind(std::string_view text) {
  // The matching index is itself the enum value.
  for (std::size_t i = 0; i < std::size(kFailureKindNames); ++i) {
    if (kFailureKindNames[i] == text) return static_cast<LocalFailureKind>(i);
  }
  return std::nullopt;
}

}  // namespace velto_core::llm::local_runtime
