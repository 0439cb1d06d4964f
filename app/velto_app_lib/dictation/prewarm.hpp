#pragma once
// Warming for a dictation while the user still speaks: the speech engine is loaded on the
// blocking pool and, when local cleanup will be wanted, the local cleanup runtime is resolved
// and its model server started (local_cleanup/local_cleanup_runtime.hpp). Both fail open: a
// failed prewarm only logs, and the dictation run tries again on its own path.
#include <cstdint>
#include <memory>
#include <string>

#include "velto_app_lib/dictation/prewarm_hook.hpp"
#include "velto_core/asr/lifecycle.hpp"

namespace velto_app_lib::dictation {

// Loads the model unless a later prewarm or a standalone claim moved the generation on; always
// lowers the lifecycle's in-flight count, which the caller raised for it.
void asr_prewarm_job(const std::string& model_id, const std::shared_ptr<velto_core::asr::AsrLifecycle>& lifecycle,
                     std::uint64_t generation);

}  // namespace velto_app_lib::dictation
