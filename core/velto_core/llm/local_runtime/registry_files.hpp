#pragma once
// The file helpers the registry, its writer and the sweep share.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto_core::llm::local_runtime::registry_files {

inline constexpr std::string_view kGuardTarget = "velto_core::llm::local_runtime::guard";

inline std::filesystem::path registry_path(const std::filesystem::path& folder) { return folder / "sidecars.json"; }

// The whole file, or none when it cannot be read.
std::optional<std::string> read_text(const std::filesystem::path& path);

// Writes through "<path>.tmp", flushed to disk and renamed over `path`; false with `error` set.
bool write_durably(const std::filesystem::path& path, const std::string& bytes, std::string& error);

}  // namespace velto_core::llm::local_runtime::registry_files
