#pragma once
// The check every server start runs first: the runtime folder against its pin.
#include "velto_core/llm/local_runtime/spawn.hpp"
#include "velto_runtime_asset/runtime_asset.hpp"

namespace velto_core::llm::local_runtime {

// Mismatch becomes ArtifactCorrupt, an unreadable folder DownloadFailed.
RuntimeVerifier runtime_verifier(velto_runtime_asset::RuntimePin pin);

}  // namespace velto_core::llm::local_runtime
