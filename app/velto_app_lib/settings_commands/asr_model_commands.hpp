#pragma once
// The speech model the user dictates with: which models may be chosen here, the rows of the
// model list, and the choice saved through the one write path.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/settings/included_models.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_core/config/app_config.hpp"

namespace velto_app_lib::commands {
class Registry;
}
namespace velto_app_lib::settings {
struct AppState;
}

namespace velto_app_lib::settings_commands {

using velto_asr::models::ModelCatalogEntry;

struct AsrModelRow {
  std::string id;
  std::string engine;
  bool installed = false;
  bool is_streaming = false;
  std::string display_name;
  std::string language;
  std::string hosting;
  std::optional<std::uint64_t> size_bytes;
  bool recommended = false;
  bool wanted = false;
  bool operator==(const AsrModelRow&) const = default;
};

using settings::dictation_model_candidates;
using settings::resolve_speech_model_id;
// The model the settings want for dictation: the picked one, else the release's.
const ModelCatalogEntry* wanted_dictation_model(std::span<const ModelCatalogEntry> catalog,
                                                const velto_core::config::AppConfig& config);

// The bytes the model's cached files take; none while any is missing.
using InstalledBytes = std::function<std::optional<std::uint64_t>(std::string_view id)>;
std::vector<AsrModelRow> asr_model_rows(const std::vector<const ModelCatalogEntry*>& candidates,
                                        const ModelCatalogEntry* recommended, const ModelCatalogEntry* wanted,
                                        const InstalledBytes& installed_bytes);

// Refuses an id that may not be chosen here (before the write refusal), else saves the choice;
// `asr_model` follows only a model that is already on disk.
[[nodiscard]] std::expected<void, std::string> store_asr_model_choice(settings::AppState& state,
                                                                    std::span<const ModelCatalogEntry> catalog,
                                                                    std::string_view id, bool installed);

void register_asr_model_commands(commands::Registry& registry);

}  // namespace velto_app_lib::settings_commands

VELTO_JSON_CODEC(velto_app_lib::settings_commands::AsrModelRow);
