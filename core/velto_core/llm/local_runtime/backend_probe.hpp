#pragma once
// Which accelerator the server executable can use here, from its own device listing, once per
// executable per process; the CPU whenever anything goes wrong.
#include <chrono>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_core/llm/local_runtime/spawn.hpp"
#include "velto_platform/child_process/child_process.hpp"

namespace velto_core::llm::local_runtime {

BackendProbe parse_device_listing(std::string_view text);

// The listing's output and error text, or why there is none. Only a verified executable may be
// handed in: the listing runs it.
[[nodiscard]] std::expected<std::string, std::string> run_device_listing(
    const std::filesystem::path& server_exe, velto_platform::child_process::ProcessSpawner& processes,
    std::chrono::milliseconds limit = std::chrono::seconds(20));

// The executable is verified first and runs only when it is the pinned build.
BackendProbe probe_local_backend(const std::filesystem::path& server_exe,
                                 velto_platform::child_process::ProcessSpawner& processes, const RuntimeVerifier& verify,
                                 std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace velto_core::llm::local_runtime
