#pragma once
// The pins of the models a user added from a folder: each file's name, size and SHA-256 as the
// user confirmed them, kept in `model-pins.json` in the user's configuration folder. A model
// pinned there is loaded from that folder and verified against these pins, as a build's own
// pins are verified; the build's pins stay in force for every other model.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velto_asr/models.hpp"

namespace velto_asr::models {

inline constexpr std::string_view kUserPinsFile = "model-pins.json";

struct UserPin {
  std::string model_id;
  std::filesystem::path folder;  // absolute
  std::vector<PinnedFile> files;
  friend bool operator==(const UserPin&, const UserPin&) = default;
};

// The pins a file holds. A missing file holds none; one that cannot be read or does not read as
// pins is an error, and an entry that is not a sound pin (a relative folder, a file name with a
// separator, a digest that is not 64 lower-case hex digits) is left out.
[[nodiscard]] std::expected<std::vector<UserPin>, std::string> read_user_pins(const std::filesystem::path& file);
std::vector<UserPin> read_user_pins_text(std::string_view text);
std::string user_pins_text(std::span<const UserPin> pins);
// Adds the pin, or replaces the one of the same model, in the file (written whole).
[[nodiscard]] std::expected<void, std::string> keep_user_pin(const std::filesystem::path& file, UserPin pin);
// Takes the model's pin out of the file; its files stay where they are.
[[nodiscard]] std::expected<void, std::string> forget_user_pin(const std::filesystem::path& file, std::string_view model_id);

// Where this process finds the user's pins (the program sets it once its folders are known);
// none until then, and then no model has a pin of the user's.
void use_user_pins_file(std::optional<std::filesystem::path> file);
std::optional<std::filesystem::path> user_pins_file();
// Moves on whenever the pins that file holds change, by this process or another (`velto_app
// --add-model` beside a running program).
std::uint64_t user_pins_generation();
// The model's pin in that file as it stands now.
std::optional<UserPin> user_pin(std::string_view model_id);

// One file of a folder, as the user is shown it to compare with the model hub's.
struct FolderFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const FolderFile&, const FolderFile&) = default;
};

// The names of the files a catalogue model consists of, in its order.
std::vector<std::string> model_file_names(const ModelCatalogEntry& entry);
// Each named file of `folder` with its size and SHA-256; a sentence for the user that names
// the first file missing or unreadable.
[[nodiscard]] std::expected<std::vector<FolderFile>, std::string> read_folder_files(const std::filesystem::path& folder,
                                                                                  std::span<const std::string> names);

}  // namespace velto_asr::models
