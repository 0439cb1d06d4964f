#pragma once
// The error of every local model runtime operation.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velto_core::llm::local_runtime {

// One type for the whole runtime (the dictation side knows it as the runtime failure kind).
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
using LocalRuntimeFailureKind = LocalFailureKind;

// "runtime_missing", …, "download_failed".
std::string_view failure_kind_name(LocalFailureKind kind);

struct LocalRuntimeError {
  std::string message;
  std::vector<std::string> logs;  // the server's latest output lines; empty when none ran
  LocalFailureKind kind = LocalFailureKind::SpawnFailed;
  friend bool operator==(const LocalRuntimeError&, const LocalRuntimeError&) = default;
};

}  // namespace velto_core::llm::local_runtime
