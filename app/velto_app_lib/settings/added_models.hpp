#pragma once
// A model the user brings in a folder of their own, for a build that cannot download it: a
// speech model of the catalogue, or a local language model (cleanup, meeting notes) that the
// user's own model server runs. The folder is read and checked (the files the model consists of,
// each taken by the model's own loader), each file's size and SHA-256 shown for the user to
// compare with the model hub's, and, once the user confirms, the pins are kept in the user's
// configuration folder (velto_asr/user_pins.hpp). Shared by Settings › Models and
// `velto_app --add-model`.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "velto_asr/user_pins.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::settings {

// What a folder holds for one model, as the user confirms it.
struct ModelFolderCheck {
  std::string model_id;
  std::string name;        // "the Instant speech model", "Qwen3.5 4B (Q4_K_M)"
  std::string folder;
  std::string repository;  // where the model hub lists the files to compare with
  std::vector<velto_asr::models::FolderFile> files;
  friend bool operator==(const ModelFolderCheck&, const ModelFolderCheck&) = default;
};

// Reads every file of the model in `folder` and checks it is the model's; a sentence for the
// user otherwise (an unknown model, a missing file, a file that is not the model's network).
// Reads the whole of every file: call it where blocking is fine.
[[nodiscard]] std::expected<ModelFolderCheck, std::string> check_model_folder(std::string_view model_id,
                                                                            const std::filesystem::path& folder);

// The user confirmed `confirmed` (as a check of `folder` showed them): the folder is checked
// again, and its pins are kept in `pins_file` only when it still holds exactly those files.
[[nodiscard]] std::expected<ModelFolderCheck, std::string> keep_model_folder(
    std::string_view model_id, const std::filesystem::path& folder, const std::vector<velto_asr::models::FolderFile>& confirmed,
    const std::filesystem::path& pins_file);

// The lines `velto_app --add-model` prints for a check, ending with the question it asks.
std::string model_folder_check_text(const ModelFolderCheck& check);

}  // namespace velto_app_lib::settings

VELTO_JSON_CODEC(velto_asr::models::FolderFile);
VELTO_JSON_CODEC(velto_app_lib::settings::ModelFolderCheck);
