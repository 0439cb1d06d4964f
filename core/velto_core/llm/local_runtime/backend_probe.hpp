#pragma once
// Which accelerator the server executable can use here, from its own device listing, once per
// executable per process; the CPU whenever anything goes wrong. And which build it is, from its
// own version answer.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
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

// The build a server's --version answer names: "version: 4567 (1a2b3c4)" is "b4567", the form
// of the pinned build tags; none when the answer names none.
std::optional<std::string> parse_version_answer(std::string_view text);

// The verified executable's own answer to --version; none when it cannot be verified, does not
// answer in time or names no build.
std::optional<std::string> probe_runtime_build(const std::filesystem::path& server_exe,
                                               velto_platform::child_process::ProcessSpawner& processes,
                                               const RuntimeVerifier& verify,
                                               std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace velto_core::llm::local_runtime
