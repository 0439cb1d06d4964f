/*
 * Wraps the check of a runtime folder against its pin in a callable that reports failures as local
 * runtime errors.
 */
#include "velto_core/llm/local_runtime/runtime_check.hpp"

namespace velto_core::llm::local_runtime {

// The pin is moved into the returned callable, which therefore does not depend on the caller's
// copy.
RuntimeVerifier runtime_verifier(velto_runtime_asset::RuntimePin pin) {
  return [pin = std::move(pin)](const std::filesystem::path& exe) -> std::expected<void, LocalRuntimeError> {
    auto checked = velto_runtime_asset::verify_bundled_runtime(exe, pin);
    if (checked) return {};
    // Only an Io failure counts as unreadable; each other kind is reported as corrupt.
    const bool unreadable = checked.error().kind == velto_runtime_asset::RuntimeAssetError::Kind::Io;
    return std::unexpected(LocalRuntimeError{checked.error().message, {},
                                             unreadable ? LocalFailureKind::DownloadFailed : LocalFailureKind::ArtifactCorrupt});
  };
}

}  // namespace velto_core::llm::local_runtime
