/*
 * Lets the user supply a model from a folder in two commands. The first asks for a folder and
 * returns what the check found there, without keeping anything. The second receives the model,
 * folder and files back from the window, keeps the pins and starts the included downloads again,
 * so that the runner notices the model.
 */
#include "velto_app_lib/settings_commands/model_folder_commands.hpp"

#include <fmt/format.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/settings/added_models.hpp"
#include "velto_app_lib/services/app_services.hpp"
#include "velto_app_lib/settings/included_downloads.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/file_dialogs.hpp"
#include "velto_asr/models.hpp"
#include "velto_asr/user_pins.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_model_files.hpp"
#include "velto_core/telemetry/trace_sink.hpp"

namespace velto_app_lib::settings_commands {
namespace {

namespace json = velto_base::json;
namespace amodels = velto_asr::models;
using settings::ModelFolderCheck;

struct ChooseArgs {
  std::string model_id;
};
constexpr auto kChooseArgs = json::Fields{json::req("modelId", &ChooseArgs::model_id)};

// Nothing is remembered between the two commands, so the window has to send everything back,
// including the list of files.
struct KeepArgs {
  std::string model_id;
  std::string folder;
  std::vector<amodels::FolderFile> files;
};
constexpr auto kKeepArgs = json::Fields{json::req("modelId", &KeepArgs::model_id), json::req("folder", &KeepArgs::folder),
                                        json::req("files", &KeepArgs::files)};

// What the dialog asks for, by the model's name the user knows.
std::optional<std::string> model_name(std::string_view model_id) {
  if (const auto* speech = amodels::find_catalog_entry(model_id)) return fmt::format("the {} speech model", speech->tier);
  if (const auto* local = velto_core::llm::local_model_entry(model_id)) return local->display_name;
  return std::nullopt;
}

// Three outcomes: an error text for an unknown model, a failed dialog or a failed check; an empty
// value when no folder was picked; otherwise the check's result.
std::expected<std::optional<ModelFolderCheck>, std::string> choose_model_folder(shell::App& app, const ChooseArgs& args) {
  const auto name = model_name(args.model_id);
  if (!name) return std::unexpected(fmt::format("\"{}\" is not a model Velto knows.", args.model_id));
  auto folder = shell::ask_for_place(app, [&](velto_platform::desktop::FileChooser& chooser) {
    return chooser.choose_folder({"Choose the folder that holds " + *name});
  });
  if (!folder) return std::unexpected(std::move(folder.error()));
  // Closing the dialog without a choice is not an error, so it returns an empty optional as a
  // success.
  if (!*folder) return std::optional<ModelFolderCheck>{};
  auto check = settings::check_model_folder(args.model_id, **folder);
  if (!check) return std::unexpected(std::move(check.error()));
  return std::optional<ModelFolderCheck>(std::move(*check));
}

// The order matters: the pins are written first, and any failure up to there returns before the
// digest is remembered, the use is counted or the runner started.
std::expected<ModelFolderCheck, std::string> add_model_from_folder(shell::App& app, const KeepArgs& args) {
  const auto pins = amodels::user_pins_file();
  if (!pins) return std::unexpected(std::string("Velto has no folder of its own to keep the model's pins in."));
  auto kept = settings::keep_model_folder(args.model_id, args.folder, args.files, *pins);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // The digest was just read: the runner's look at the file need not read it again.
  if (const auto* local = velto_core::llm::local_model_entry(kept->model_id); local && app.states().included_downloads) {
    // Only the first file's digest is remembered, under the path where the catalogue places this
    // model's file. Speech models have no local entry and skip this step.
    if (auto path = velto_core::llm::local_model_file(*local); path && !kept->files.empty()) {
      app.states().included_downloads->verified.remember(*path, kept->files.front().sha256);
    }
  }
  if (auto sink = app.states().services->sink()) {
    namespace tel = velto_core::telemetry;
    sink->record_usage_signal(tel::UsageSignal{tel::UsageSignal::Feature{tel::FeatureUse::ModelAdded}});
  }
  // The runner takes the model as on this computer and, for dictation, puts it in force.
  settings::start_included_downloads(app);
  // The move is spelled out because *kept is a part of the expected, which a plain return would
  // copy.
  return std::move(*kept);
}

}  // namespace

// The template arguments fix the argument and answer types of each command; the field lists above
// give the JSON names, such as modelId, that a caller must send.
void register_model_folder_commands(commands::Registry& registry) {
  registry.add<ChooseArgs, std::optional<ModelFolderCheck>>("choose_model_folder", kChooseArgs, choose_model_folder);
  registry.add<KeepArgs, ModelFolderCheck>("add_model_from_folder", kKeepArgs, add_model_from_folder);
}

}  // namespace velto_app_lib::settings_commands
