#pragma once
// The catalogue of speech models this program knows, and where their files are on disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "velto_asr/engine.hpp"
#include "velto_asr/hub/hub_client.hpp"

namespace velto_asr::models {

enum class EngineKind : std::uint8_t { Parakeet = 0, MurrowTdt = 1, NemotronStreaming = 2 };

// `Parakeet`, `MurrowTdt`, `NemotronStreaming`.
std::string_view engine_kind_debug_name(EngineKind kind);

struct PinnedFile {
  std::string name;
  std::string sha256;  // 64 lower-case hex digits
  std::uint64_t size = 0;
  friend bool operator==(const PinnedFile&, const PinnedFile&) = default;
};

// Files of a hub repository at a pinned commit; the first file decides the model folder.
// `pinned` holds each file's size and digest where the build was given them (size 0 and an
// empty digest where not).
struct HubSource {
  std::string repo;
  std::string revision;
  std::vector<std::string> files;
  std::vector<PinnedFile> pinned;
};


// A folder filled by hand and verified before use: under the user's profile folder (a relative
// path, from the build's pins) or the folder the user added the model from (an absolute one).
struct LocalDirSource {
  std::string path;
  std::vector<PinnedFile> pinned;
  bool added_by_user = false;
};

using ModelSource = std::variant<HubSource, LocalDirSource>;

struct ModelCatalogEntry {
  std::string id;
  std::string tier;
  std::string description;
  EngineKind kind = EngineKind::MurrowTdt;
  bool enabled = true;
  // 0 int8, 1 int4, 2 not set.
  std::uint8_t parakeet_quantization = 2;
  ModelSource source;
  // (file, alias): the alias must exist next to the fetched file.
  std::vector<std::pair<std::string, std::string>> aliases;
  std::uint64_t download_bytes = 0;
};

inline constexpr std::string_view kTdtModelId = "parakeet-tdt-0.6b-v3-int8-prs";
inline constexpr std::string_view kStreamingModelId = "nemotron-speech-streaming-en-0.6b";

// Where the build's pins say one model's files come from: a hub repository at a revision, or,
// when `local_dir` is set, a folder under the profile folder filled by hand (repo and revision
// empty, every file with its size and digest).
struct ModelPin {
  std::string_view id;
  std::string_view repo;
  std::string_view revision;
  std::vector<PinnedFile> files;
  std::string_view local_dir;
};

// The catalogue's fixed rows with their sources from `pins`.
std::vector<ModelCatalogEntry> build_catalog(std::span<const ModelPin> pins);
// The shipped catalogue, in its fixed order, with the build's pins (asr/model_pins.cmake) and,
// over them, the pins of the models the user added from a folder (user_pins.hpp) as they stand
// now. An entry handed out stays valid for the life of the process.
std::span<const ModelCatalogEntry> model_catalog();

// The hub repository the build's own pins name for the model, where the hub lists its files;
// empty for a model the build pins to a folder, or one it does not know.
std::string hub_repository_of(std::string_view id);

// Exact, byte-for-byte id match.
const ModelCatalogEntry* find_catalog_entry(std::string_view id);
const ModelCatalogEntry* find_catalog_entry(std::span<const ModelCatalogEntry> catalog, std::string_view id);

// Retired ids map to their successor (with a warning); any other id comes back unchanged.
std::string resolve_retired_model_id(std::string_view id);

// Every file carries a size and a digest.
bool pins_complete(const HubSource& source);
// Why the entry's files will not be downloaded, or nothing when a download may go ahead: a build
// whose pins are placeholders fetches nothing from the public hub.
std::optional<std::string> download_refusal(const ModelCatalogEntry& entry);
// Why the model cannot be used now, in a sentence for the user that says where the README
// explains it, or nothing when it is on disk or may still be fetched.
std::optional<std::string> model_absence(std::string_view id);

// Never fail: any problem means "not installed" or "no size".
bool is_model_installed(std::string_view id);
bool is_model_installed(std::span<const ModelCatalogEntry> catalog, std::string_view id);
std::optional<std::uint64_t> installed_model_bytes(std::string_view id);
std::optional<std::uint64_t> installed_model_bytes(std::span<const ModelCatalogEntry> catalog, std::string_view id);

// `progress` hears the bytes of this file as they arrive (not for a file already cached).
[[nodiscard]] std::expected<std::filesystem::path, AsrError> fetch_model_file(const ModelCatalogEntry& entry, std::string_view file,
                                                                           const hub::Progress& progress = {});
[[nodiscard]] std::expected<void, AsrError> ensure_model_aliases(const ModelCatalogEntry& entry);
// The model folder, fetching whatever the cache lacks.
[[nodiscard]] std::expected<std::filesystem::path, AsrError> resolve_model_dir(const ModelCatalogEntry& entry);
// The entry's folder, whatever its source: fetched from the hub, or filled by hand and checked.
[[nodiscard]] std::expected<std::filesystem::path, AsrError> resolve_entry_dir(const ModelCatalogEntry& entry);
// The hand-placed folder, after every pinned file passed its digest check.
[[nodiscard]] std::expected<std::filesystem::path, AsrError> resolve_pinned_local_dir(const LocalDirSource& source);
// Sizes only; no digest is computed.
bool local_pinned_files_present(const std::filesystem::path& folder, std::span<const PinnedFile> pinned);

[[nodiscard]] std::expected<void, AsrError> remove_cached_model(const ModelCatalogEntry& entry);
[[nodiscard]] std::expected<void, AsrError> remove_cached_model(std::span<const ModelCatalogEntry> catalog,
                                                  const ModelCatalogEntry& entry);

[[nodiscard]] std::expected<hub::HubClient, AsrError> build_hub_api();
[[nodiscard]] std::expected<hub::RepoRef, AsrError> hub_repo_for(const ModelCatalogEntry& entry);

}  // namespace velto_asr::models
