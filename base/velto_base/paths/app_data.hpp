#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace velto_base::paths {

// The application identifier; also the name of the data folder and the key store's service.
inline constexpr const char* kAppIdentifier = "ai.velto.app";

// $XDG_DATA_HOME/ai.velto.app, or ~/.local/share/ai.velto.app when XDG_DATA_HOME is unset
// or not absolute. Not created here.
std::expected<std::filesystem::path, std::string> app_data_dir();

}  // namespace velto_base::paths
