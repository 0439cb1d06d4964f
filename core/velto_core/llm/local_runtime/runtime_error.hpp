#pragma once
// The error of every local model runtime operation.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_core::llm::local_runtime {

// One type for the whole runtime, and the kind a local cleanup reports (the cleanup knows it as
// its failure kind).
enum class LocalFailureKind : std::uint8_t {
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

// "runtime_missing", …, "download_failed".
std::string_view failure_kind_name(LocalFailureKind kind);
// Exact, case-sensitive; anything else is unknown.
std::optional<LocalFailureKind> parse_failure_kind(std::string_view text);

struct LocalRuntimeError {
  std::string message;
  std::vector<std::string> logs;  // the server's latest output lines; empty when none ran
  LocalFailureKind kind = LocalFailureKind::SpawnFailed;
  friend bool operator==(const LocalRuntimeError&, const LocalRuntimeError&) = default;
};

}  // namespace velto_core::llm::local_runtime
