/*
 * Identifies a model id as a catalogue speech model or a local language model, reads that model's
 * files from a folder and reports them with sizes and hashes. The check yields a ModelFolderCheck,
 * which can be printed as a question or carried as JSON by the records at the end. Keeping a
 * folder runs the same check again, compares its files with the confirmed ones and only then
 * writes the pin, so a caller has to check first and pass that file list back.
 */
#include "velto_app_lib/settings/added_models.hpp"

#include <fmt/format.h>

#include <array>
#include <fstream>

#include "velto_asr/engine_factory.hpp"
#include "velto_asr/models.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;
namespace amodels = velto_asr::models;

constexpr std::string_view kAddedTarget = "velto_app::settings";

// A GGUF file starts with its magic; llama-server refuses anything else.
std::expected<void, std::string> gguf_file(const fs::path& path) {
  // A file that cannot be opened, or that holds fewer than four bytes, fails the read and gets the
  // same answer as a wrong magic. The view is given its length because the array has no
  // terminating zero.
  std::ifstream in(path, std::ios::binary);
  std::array<char, 4> magic{};
  if (!in.read(magic.data(), magic.size()) || std::string_view(magic.data(), magic.size()) != "GGUF") {
    return std::unexpected(fmt::format("{} is not a GGUF model file, which the local model server needs.", path.string()));
  }
  return {};
}

}  // namespace

std::expected<ModelFolderCheck, std::string> check_model_folder(std::string_view model_id, const fs::path& given) {
  std::error_code ec;
  // The folder ends up in the stored pin, so it must not depend on the current directory.
  // Normalising works on the text alone: "models/../llm" under /home/a becomes /home/a/llm, with
  // no link resolved and no test that the folder exists.
  const fs::path folder = fs::absolute(given, ec).lexically_normal();
  if (ec) return std::unexpected(fmt::format("{} is not a folder.", given.string()));
  // The speech catalogue is asked first, so an id found in both would be treated as a speech
  // model.
  if (const auto* speech = amodels::find_catalog_entry(model_id)) {
    auto files = velto_asr::check_model_folder(*speech, folder);
    if (!files) return std::unexpected(files.error());
    return ModelFolderCheck{speech->id, fmt::format("{} speech model", speech->tier), folder.string(),
                            amodels::hub_repository_of(speech->id), std::move(*files)};
  }
  if (const auto* local = velto_core::llm::local_model_entry(model_id)) {
    // A local model is one file, so the list has a single name and other files in the folder are
    // not asked for.
    const std::vector<std::string> names{local->file_name};
    auto files = amodels::read_folder_files(folder, names);
    if (!files) return std::unexpected(files.error());
    // The magic is tested after the read, so a file that cannot be read is reported with the
    // reader's own error.
    if (auto gguf = gguf_file(folder / local->file_name); !gguf) return std::unexpected(gguf.error());
    return ModelFolderCheck{local->model_id, local->display_name, folder.string(), local->repo_id, std::move(*files)};
  }
  return std::unexpected(fmt::format("\"{}\" is not a model Velto knows.", model_id));
}

std::expected<ModelFolderCheck, std::string> keep_model_folder(std::string_view model_id, const fs::path& folder,
                                                               const std::vector<amodels::FolderFile>& confirmed,
                                                               const fs::path& pins_file) {
  auto check = check_model_folder(model_id, folder);
  if (!check) return std::unexpected(check.error());
  // What is kept is what the user compared with the hub, or nothing.
  if (check->files != confirmed) {
    return std::unexpected(std::string("The files in the folder changed since they were shown. Check the folder again."));
  }
  // The pin takes its id and absolute folder from the fresh check, not from the arguments.
  amodels::UserPin pin{check->model_id, fs::path(check->folder), {}};
  for (const auto& f : check->files) pin.files.push_back(amodels::PinnedFile{f.name, f.sha256, f.size});
  if (auto kept = amodels::keep_user_pin(pins_file, std::move(pin)); !kept) {
    return std::unexpected(fmt::format("Velto could not keep the model's pins in {}: {}", pins_file.string(), kept.error()));
  }
  velto_base::logging::info(kAddedTarget, "model added from a folder", {{"model_id", check->model_id}, {"folder", check->folder}});
  return check;
}

std::string model_folder_check_text(const ModelFolderCheck& check) {
  std::string out = fmt::format("{} holds the {}:\n", check.folder, check.name);
  for (const auto& f : check.files) out += fmt::format("  {}  {} bytes  SHA-256 {}\n", f.name, f.size, f.sha256);
  // Without a repository name the sentence leaves out the place to look.
  out += check.repository.empty()
             ? std::string("Compare each SHA-256 with the one the model hub lists for that file.\n")
             : fmt::format("Compare each SHA-256 with the one the model hub lists for that file in {}.\n", check.repository);
  // No line break follows, so the answer is typed on the same line as the question.
  out += "Keep these files as the model? [y/N] ";
  return out;
}

}  // namespace velto_app_lib::settings

namespace velto_app_lib::settings {
namespace {
namespace json = velto_base::json;
// The member `size` travels as "bytes"; renaming a key here changes the JSON that readers of the
// record see.
constexpr auto kModelFolderFile = json::Fields{json::req("name", &velto_asr::models::FolderFile::name),
                                               json::req("bytes", &velto_asr::models::FolderFile::size),
                                               json::req("sha256", &velto_asr::models::FolderFile::sha256)};
constexpr auto kModelFolderCheck =
    json::Fields{json::req("modelId", &ModelFolderCheck::model_id), json::req("name", &ModelFolderCheck::name),
                 json::req("folder", &ModelFolderCheck::folder), json::req("repository", &ModelFolderCheck::repository),
                 json::req("files", &ModelFolderCheck::files)};
}  // namespace
}  // namespace velto_app_lib::settings

VELTO_JSON_RECORD(velto_asr::models::FolderFile, "struct ModelFolderFile", velto_app_lib::settings::kModelFolderFile)
VELTO_JSON_RECORD(velto_app_lib::settings::ModelFolderCheck, "struct ModelFolderCheck", velto_app_lib::settings::kModelFolderCheck)
