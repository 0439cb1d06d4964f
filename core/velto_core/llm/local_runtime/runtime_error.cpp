#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_core::llm::local_runtime {

std::string_view failure_kind_name(LocalFailureKind kind) {
  static constexpr std::string_view kNames[] = {"runtime_missing", "model_missing",        "spawn_failed",
                                                "ready_timeout",   "disabled_for_session", "request_failed",
                                                "empty_output",    "schema_invalid",       "artifact_corrupt",
                                                "download_failed"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace velto_core::llm::local_runtime
