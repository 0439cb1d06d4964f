/*
 * Lists the speech models offered for dictation and saves the user's choice of one. Both commands
 * work from the catalogue's candidates: set_asr_model checks the id against them, changes the
 * settings and then wakes the download runner, while list_asr_models copies the settings under
 * their lock and builds the rows from that copy. The streaming model is the default, so choosing
 * it is stored as no pick at all, and wanted_dictation_model turns an empty pick back into that
 * model.
 */
#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/settings_commands/asr_model_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace amodels = velto_asr::models;
namespace ajson = velto_base::json;

constexpr std::string_view kAsrTarget = "velto_app::settings";

// With no default case, a compiler can point out a newly added engine; a kind not listed here
// reads as murrow.
std::string_view engine_text(amodels::EngineKind kind) {
  switch (kind) {
    case amodels::EngineKind::Parakeet: return "parakeet";
    case amodels::EngineKind::MurrowTdt: return "murrow";
    case amodels::EngineKind::NemotronStreaming: return "nemotron-streaming";
  }
  return "murrow";
}

}  // namespace

const ModelCatalogEntry* wanted_dictation_model(std::span<const ModelCatalogEntry> catalog,
                                                const velto_core::config::AppConfig& config) {
  if (config.dictation_model.picked) {
    // Resolving also accepts former ids, such as whisper-small for the standard model; a pick that
    // resolves to nothing falls through to the default below.
    if (const auto* row = resolve_speech_model_id(catalog, *config.dictation_model.picked)) return row;
  }
  return amodels::find_catalog_entry(catalog, amodels::kStreamingModelId);
}

std::vector<AsrModelRow> asr_model_rows(const std::vector<const ModelCatalogEntry*>& candidates,
                                        const ModelCatalogEntry* recommended, const ModelCatalogEntry* wanted,
                                        const InstalledBytes& installed_bytes) {
  std::vector<AsrModelRow> rows;
  for (const auto* c : candidates) {
    if (c == nullptr) continue;
    AsrModelRow row;
    row.id = c->id;
    row.engine = std::string(engine_text(c->kind));
    // One lookup fills both this field and the next, so a row cannot claim to be installed without
    // a size.
    row.size_bytes = installed_bytes(c->id);
    row.installed = row.size_bytes.has_value();
    row.is_streaming = c->kind == amodels::EngineKind::NemotronStreaming;
    row.display_name = c->tier;
    row.language = c->description;
    const auto* hub = std::get_if<amodels::HubSource>(&c->source);
    // A row counts as downloadable only with a hub source that names a repository; another kind of
    // source or an empty repo makes it a manual artifact.
    row.hosting = hub != nullptr && !hub->repo.empty() ? "hub_download" : "manual_artifact";
    // Compared by id, not by pointer, so the recommended and wanted entries may come from another
    // copy of the catalogue; null leaves the flag false on every row.
    row.recommended = recommended != nullptr && recommended->id == c->id;
    row.wanted = wanted != nullptr && wanted->id == c->id;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::expected<void, std::string> store_asr_model_choice(settings::AppState& state,
                                                        std::span<const ModelCatalogEntry> catalog, std::string_view id,
                                                        bool installed) {
  const auto candidates = dictation_model_candidates(catalog);
  const bool selectable =
      std::any_of(candidates.begin(), candidates.end(), [&](const ModelCatalogEntry* c) { return c->id == id; });
  if (!selectable) {
    // Told apart from an unknown id because these two are known models that are merely not among
    // this catalogue's candidates.
    if (id == amodels::kTdtModelId || id == amodels::kStreamingModelId) {
      return std::unexpected(fmt::format("\"{}\" is not yet available for selection", id));
    }
    return std::unexpected(fmt::format("\"{}\" is not a known ASR model id", id));
  }
  // Both fields change in one call, so they are saved or refused together; the error of a refused
  // write goes to the caller unchanged.
  auto saved = settings::change_settings(state, [&](velto_core::config::AppConfig& c) {
    c.dictation_model.picked =
        id == amodels::kStreamingModelId ? std::nullopt : std::optional<std::string>(std::string(id));
    if (installed) c.asr_model = std::string(id);
  });
  if (!saved) return std::unexpected(saved.error());
  return {};
}

namespace {

struct AsrModelArgs {
  std::string model_id;
};
constexpr auto kAsrModelArgs = ajson::Fields{ajson::req("modelId", &AsrModelArgs::model_id)};

}  // namespace

void register_asr_model_commands(commands::Registry& registry) {
  registry.add<AsrModelArgs, SettingsView>(
      "set_asr_model", kAsrModelArgs, [](shell::App& app, AsrModelArgs a) -> std::expected<SettingsView, std::string> {
        auto st = commands::need_state(app.states().settings, "state", "set_asr_model");
        if (!st) return std::unexpected(st.error());
        // Looked up before the save, since it decides whether asr_model changes too.
        const bool on_disk = amodels::is_model_installed(a.model_id);
        if (auto stored = store_asr_model_choice(*st, amodels::model_catalog(), a.model_id, on_disk); !stored) {
          return std::unexpected(stored.error());
        }
        velto_base::logging::info(kAsrTarget, "dictation model chosen", {{"model_id", a.model_id}, {"on_disk", on_disk}});
        // Runs after the save, so the runner is woken with the new choice in place; a refused
        // choice has returned above and wakes nothing.
        settings::start_included_downloads(app);
        return settings_view(app, *st);
      });
  registry.add<std::vector<AsrModelRow>>(
      "list_asr_models", [](shell::App& app) -> std::expected<std::vector<AsrModelRow>, std::string> {
        auto st = commands::need_state(app.states().settings, "state", "list_asr_models");
        if (!st) return std::unexpected(st.error());
        const auto catalog = amodels::model_catalog();
        velto_core::config::AppConfig config;
        {
          settings::AppState& state = st->get();
          // The inner block ends the lock once the copy is made, so the size lookups below do not
          // hold up other users of the settings.
          velto_base::sync::LockGuard lock(state.settings_lock);
          config = state.config;
        }
        return asr_model_rows(dictation_model_candidates(catalog),
                              amodels::find_catalog_entry(catalog, amodels::kStreamingModelId),
                              wanted_dictation_model(catalog, config),
                              [](std::string_view id) { return amodels::installed_model_bytes(id); });
      });
}

}  // namespace velto_app_lib::settings_commands

namespace {
namespace ajs = velto_base::json;
namespace asc = velto_app_lib::settings_commands;
// The order here is the order of the keys in the JSON text, which a test compares in full.
constexpr auto kAsrModelRow = ajs::Fields{
    ajs::req("id", &asc::AsrModelRow::id),
    ajs::req("engine", &asc::AsrModelRow::engine),
    ajs::req("installed", &asc::AsrModelRow::installed),
    ajs::req("isStreaming", &asc::AsrModelRow::is_streaming),
    ajs::req("displayName", &asc::AsrModelRow::display_name),
    ajs::req("language", &asc::AsrModelRow::language),
    ajs::req("hosting", &asc::AsrModelRow::hosting),
    ajs::req("sizeBytes", &asc::AsrModelRow::size_bytes),
    ajs::req("recommended", &asc::AsrModelRow::recommended),
    ajs::req("wanted", &asc::AsrModelRow::wanted),
};
}  // namespace

VELTO_JSON_RECORD(velto_app_lib::settings_commands::AsrModelRow, "struct AsrModelRow", kAsrModelRow)
