#pragma once
// The cleanup backend of a dictation's route. The two waits a route may need (the local
// model server's readiness, the own server's key) are bounded by the cleanup budget and fall
// back as if nothing could be had.
#include <chrono>
#include <memory>
#include <string>

#include "velto_app_lib/dictation/dictation_services.hpp"
#include "velto_app_lib/dictation/run_plan.hpp"
#include "velto_base/async/runtime.hpp"

namespace velto_app_lib::dictation {

// `markdown`: the dictation asks for clean-to-Markdown, so every route renders its Markdown prompt.
[[nodiscard]] velto_base::async::Task<std::shared_ptr<const velto_core::cleanup::CleanupBackend>> build_cleanup(
    DictationServices& s, const CleanupSettingsSnapshot& cleanup, const std::string& trace_id,
    velto_core::config::CleanupMode route, bool capture_failed, std::chrono::milliseconds budget, bool markdown = false);

// The own server's route: its key read from the key store within the budget.
[[nodiscard]] velto_base::async::Task<std::shared_ptr<const velto_core::cleanup::CleanupBackend>>
build_own_server_cleanup(DictationServices& s, const CleanupSettingsSnapshot& cleanup, const std::string& trace_id,
                         std::chrono::milliseconds budget, bool markdown);

}  // namespace velto_app_lib::dictation
