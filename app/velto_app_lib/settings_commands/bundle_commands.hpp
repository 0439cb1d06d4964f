#pragma once
// The two support exports: a general debug bundle and a repro bundle of recent dictations,
// each saved as a new private file in its own folder under the data folder.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velto_app_lib::commands {
class Registry;
}
namespace velto_core::history {
class TraceStore;
}

namespace velto_app_lib::settings_commands {

inline constexpr std::string_view kNoHistoryYet = "no dictation history to export yet";

struct BundlePlaces {
  std::filesystem::path data_dir;
  std::filesystem::path log_dir;
  std::filesystem::path config_path;
  std::string build;
  std::uint64_t stamp = 0;  // Unix seconds
};

[[nodiscard]] std::expected<std::filesystem::path, std::string> export_debug_bundle(const BundlePlaces& places);
[[nodiscard]] std::expected<std::filesystem::path, std::string> export_repro_bundle(
    const BundlePlaces& places, velto_core::history::TraceStore& store, bool include_content,
    const std::optional<std::string>& trace_id);

void register_bundle_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands
