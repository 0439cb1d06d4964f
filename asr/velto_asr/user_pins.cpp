/*
 * Turns the JSON pins file into checked UserPin values and back, and gathers the sizes and digests
 * of a folder's files. Text is parsed into the Stored structs first, and an entry becomes a
 * UserPin only once its checks pass. A change to the file is a read, an edit of the list in memory
 * and a replacement of the whole file, so an error while reading ends the change before anything
 * is written.
 */
#include "velto_asr/user_pins.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "velto_base/digest/sha256.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/files/replace_whole.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_base/json/value.hpp"

namespace velto_asr::models {
namespace {

namespace fs = std::filesystem;
namespace json = velto_base::json;

// The file as it is written: a version, then one entry a model.
struct StoredFile {
  std::string name;
  std::uint64_t size = 0;
  std::string sha256;
};
struct StoredPin {
  std::string model_id;
  std::string folder;
  std::vector<StoredFile> files;
};
struct StoredPins {
  // user_pins_text never sets this, so the default is the version written.
  std::uint32_t version = 1;
  std::vector<StoredPin> models;
};

// A few models of a few files each: anything much larger is not a file of ours.
constexpr std::size_t kMaxPinsBytes = 1u << 20;

// Such a name joined to the pin's folder stays directly inside it: "a/b", "a\b" and ".." all fail.
bool plain_file_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// A SHA-256 is 32 bytes, two digits each. Upper-case digits fail.
bool hex_digest(std::string_view d) {
  return d.size() == 64 && std::ranges::all_of(d, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One bad file rejects the whole entry, so a model is never pinned by only some of its files.
std::optional<UserPin> sound_pin(const StoredPin& stored) {
  UserPin pin{stored.model_id, fs::path(stored.folder), {}};
  if (pin.model_id.empty() || !pin.folder.is_absolute() || stored.files.empty()) return std::nullopt;
  for (const auto& f : stored.files) {
    if (!plain_file_name(f.name) || f.size == 0 || !hex_digest(f.sha256)) return std::nullopt;
    pin.files.push_back(PinnedFile{f.name, f.sha256, f.size});
  }
  return pin;
}

}  // namespace
}  // namespace velto_asr::models

VELTO_JSON_CODEC(velto_asr::models::StoredFile);
VELTO_JSON_CODEC(velto_asr::models::StoredPin);
VELTO_JSON_CODEC(velto_asr::models::StoredPins);

namespace velto_asr::models {
namespace {
// The quoted names are the file's format, apart from the members' own names ("modelId" for
// model_id); changing one stops existing files from reading.
constexpr auto kStoredFile = json::Fields{json::req("name", &StoredFile::name), json::req("size", &StoredFile::size),
                                          json::req("sha256", &StoredFile::sha256)};
constexpr auto kStoredPin = json::Fields{json::req("modelId", &StoredPin::model_id), json::req("folder", &StoredPin::folder),
                                         json::req("files", &StoredPin::files)};
constexpr auto kStoredPins = json::Fields{json::req("version", &StoredPins::version), json::req("models", &StoredPins::models)};
}  // namespace
}  // namespace velto_asr::models

VELTO_JSON_RECORD(velto_asr::models::StoredFile, "struct StoredFile", velto_asr::models::kStoredFile)
VELTO_JSON_RECORD(velto_asr::models::StoredPin, "struct StoredPin", velto_asr::models::kStoredPin)
VELTO_JSON_RECORD(velto_asr::models::StoredPins, "struct StoredPins", velto_asr::models::kStoredPins)

namespace velto_asr::models {

// Text that does not parse gives an empty list here, the same as no pins; read_user_pins tells the
// two apart.
std::vector<UserPin> read_user_pins_text(std::string_view text) {
  auto stored = json::from_text<StoredPins>(text);
  if (!stored) return {};
  std::vector<UserPin> out;
  for (const auto& s : stored->models) {
    auto pin = sound_pin(s);
    if (!pin) continue;
    // The last entry of a model is the one in force.
    std::erase_if(out, [&](const UserPin& p) { return p.model_id == pin->model_id; });
    out.push_back(std::move(*pin));
  }
  return out;
}

std::expected<std::vector<UserPin>, std::string> read_user_pins(const fs::path& file) {
  auto text = velto_base::files::read_whole_file(file, kMaxPinsBytes);
  if (!text) {
    // No file yet is an empty list, so the first keep_user_pin has something to add to.
    if (text.error() == std::errc::no_such_file_or_directory) return std::vector<UserPin>{};
    return std::unexpected(fmt::format("could not read {}: {}", file.string(), text.error().message()));
  }
  // Parsed once here only to report malformed text. Without this check keep_user_pin would take
  // such a file for an empty one and write over it.
  if (!json::from_text<StoredPins>(*text)) return std::unexpected(fmt::format("{} does not read as model pins", file.string()));
  return read_user_pins_text(*text);
}

std::string user_pins_text(std::span<const UserPin> pins) {
  StoredPins stored;
  for (const auto& p : pins) {
    StoredPin s{p.model_id, p.folder.string(), {}};
    for (const auto& f : p.files) s.files.push_back(StoredFile{f.name, f.size, f.sha256});
    stored.models.push_back(std::move(s));
  }
  return json::to_text(stored, json::Style::Pretty).value_or("{}") + "\n";
}

std::expected<void, std::string> keep_user_pin(const fs::path& file, UserPin pin) {
  auto pins = read_user_pins(file);
  if (!pins) return std::unexpected(pins.error());
  // The old entry goes first, while pin.model_id can still be read: the next line moves the pin
  // away. A replaced pin therefore ends up last in the list.
  std::erase_if(*pins, [&](const UserPin& p) { return p.model_id == pin.model_id; });
  pins->push_back(std::move(pin));
  return velto_base::files::replace_whole_file(file, user_pins_text(*pins));
}

std::expected<void, std::string> forget_user_pin(const fs::path& file, std::string_view model_id) {
  auto pins = read_user_pins(file);
  if (!pins) return std::unexpected(pins.error());
  // A model without a pin is a success, and the file is not rewritten.
  if (std::erase_if(*pins, [&](const UserPin& p) { return p.model_id == model_id; }) == 0) return {};
  return velto_base::files::replace_whole_file(file, user_pins_text(*pins));
}

std::vector<std::string> model_file_names(const ModelCatalogEntry& entry) {
  if (const auto* hub = std::get_if<HubSource>(&entry.source)) return hub->files;
  std::vector<std::string> names;
  // std::get throws if the source is neither kind, so a new kind of source needs its own branch
  // above.
  for (const auto& f : std::get<LocalDirSource>(entry.source).pinned) names.push_back(f.name);
  return names;
}

// Results follow the order of names, and the first file that fails ends the call without a partial
// list. Every file is read in full for its digest.
std::expected<std::vector<FolderFile>, std::string> read_folder_files(const fs::path& folder, std::span<const std::string> names) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return std::unexpected(fmt::format("{} is not a folder.", folder.string()));
  std::vector<FolderFile> out;
  for (const auto& name : names) {
    const fs::path path = folder / name;
    if (!fs::is_regular_file(path, ec)) return std::unexpected(fmt::format("{} has no file {}.", folder.string(), name));
    const auto size = fs::file_size(path, ec);
    auto digest = velto_base::digest::sha256_file_hex(path);
    // ec still holds the outcome of file_size here, so one message covers a failed size and a
    // failed digest.
    if (ec || !digest) return std::unexpected(fmt::format("Velto could not read {}.", path.string()));
    out.push_back(FolderFile{name, size, std::move(*digest)});
  }
  return out;
}

}  // namespace velto_asr::models
