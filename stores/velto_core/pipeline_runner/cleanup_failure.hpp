#pragma once
// The cleanup failure-kind vocabulary, apart from the trace facts: the cleanup's interface
// names it without the dictation's types.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto_core::pipeline_runner {

enum class CleanupFailureKind : std::uint8_t {
  RuntimeMissing,
  ModelMissing,
  SpawnFailed,
  ReadyTimeout,
  DisabledForSession,
  RequestFailed,
  EmptyOutput,
  SchemaInvalid,
  ArtifactCorrupt,
  DownloadFailed,
};
std::string_view cleanup_failure_kind_name(CleanupFailureKind kind);
// Exact, case-sensitive; anything else is unknown.
std::optional<CleanupFailureKind> parse_cleanup_failure_kind(std::string_view text);

}  // namespace velto_core::pipeline_runner
