/*
 * Decides which speech models exist, where each one's files come from, and how they are fetched,
 * checked and removed. The build's pins form a base catalogue, and pins from the user's file
 * replace the source of the entries they name. An entry then leads either to the hub cache, with
 * downloads, or to a local folder that is checked but not filled. Calls that take no catalogue
 * first compare the pins file with its last stamp, so an edit takes effect without a restart. The
 * state behind this is one static object guarded by a mutex, and its catalogues are kept so that
 * entries handed out stay valid.
 */
#include "velto_asr/models.hpp"

#include <algorithm>
#include <array>
#include <list>
#include <memory>

#include <fmt/format.h>

#include "velto_asr/user_pins.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_asr::models {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "velto_asr::models";

// Ids that a saved configuration may still hold; resolve_retired_model_id maps each of them to
// kTdtModelId.
constexpr std::array<std::string_view, 4> kRetiredIds = {
    "parakeet-tdt-0.6b-v3-int8",
    "parakeet-tdt-0.6b-v3-int4",
    "whisper-small",
    "whisper-tiny",
};

// The build's pins (see asr/model_pins.cmake).
const std::vector<ModelPin>& model_pins() {
  // Filled once, on the first call; the included text supplies the elements of this initializer.
  static const std::vector<ModelPin> pins = {
#include "velto_asr/model_pins.inc"
  };
  return pins;
}

// Turns the pin for an id into an entry's source. An id without a pin gets a HubSource with no
// files, which resolve_model_dir reports as misconfigured.
ModelSource pinned_source(std::span<const ModelPin> pins, std::string_view id) {
  for (const auto& pin : pins) {
    if (pin.id != id) continue;
    // A local folder takes precedence: when the pin names one, its repository and revision are not
    // used for the source.
    if (!pin.local_dir.empty()) return LocalDirSource{std::string(pin.local_dir), pin.files};
    HubSource src;
    src.repo = pin.repo;
    src.revision = pin.revision;
    src.pinned = pin.files;
    // The file list is derived from the pins, so the two have equal length, as pins_complete
    // requires.
    for (const auto& f : pin.files) src.files.push_back(f.name);
    return src;
  }
  return HubSource{};
}

}  // namespace

// Builds the catalogue from the given pins alone; catalog_with applies the user's folders
// afterwards.
std::vector<ModelCatalogEntry> build_catalog(std::span<const ModelPin> pins) {
  std::vector<ModelCatalogEntry> c;
  c.push_back(ModelCatalogEntry{
      .id = std::string(kTdtModelId),
      .tier = "Standard",
      .description = "25 European languages",
      .kind = EngineKind::MurrowTdt,
      .enabled = true,
      .parakeet_quantization = 2,
      .source = pinned_source(pins, kTdtModelId),
      .aliases = {},
      .download_bytes = 670619706,
  });
  c.push_back(ModelCatalogEntry{
      .id = std::string(kStreamingModelId),
      .tier = "Instant",
      .description = "English only, faster, and used for meetings.",
      .kind = EngineKind::NemotronStreaming,
      .enabled = true,
      .parakeet_quantization = 2,
      .source = pinned_source(pins, kStreamingModelId),
      .aliases = {},
      .download_bytes = 689069124,
  });
  // Nothing is downloaded for a folder filled by hand.
  for (auto& e : c) {
    if (std::holds_alternative<LocalDirSource>(e.source)) e.download_bytes = 0;
  }
  return c;
}

namespace {

// The result points into src and lives no longer than it does. Null means the name has no pin, as
// for an alias that is not itself a pinned file.
const PinnedFile* pin_of(const HubSource& src, std::string_view name) {
  for (const auto& f : src.pinned) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string local_dir_text(const ModelCatalogEntry& entry) {
  return fmt::format("model \"{}\" is local-dir-pinned, not a Hugging Face source", entry.id);
}

// The user's pins file and what it held when last read, by its size and modification time, and
// the catalogue of each set of pins seen: callers keep pointers to entries, so none is dropped.
struct PinsStamp {
  // Stays false for a missing file, so two looks at a missing file compare equal and do not cause
  // another read.
  bool exists = false;
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  friend bool operator==(const PinsStamp&, const PinsStamp&) = default;
};
// Shared by all callers in the process; the fields below may be touched only while the mutex is
// held.
struct UserPinsState {
  velto_base::sync::Mutex mutex;
  std::optional<fs::path> file VELTO_GUARDED_BY(mutex);
  std::optional<PinsStamp> stamp VELTO_GUARDED_BY(mutex);
  // Not null from the start, so readers can dereference it without a check. An update swaps in a
  // new vector, and a caller still holding the old pointer keeps a consistent list.
  std::shared_ptr<const std::vector<UserPin>> pins VELTO_GUARDED_BY(mutex) = std::make_shared<const std::vector<UserPin>>();
  // Goes up when a read yields different pins, so a caller can compare numbers to learn that the
  // catalogue may have changed.
  std::uint64_t generation VELTO_GUARDED_BY(mutex) = 0;
  // Adding to a list leaves the existing elements where they are, so spans and entry pointers
  // given out earlier remain valid. Removing an element or changing its catalogue would break
  // them.
  std::list<std::pair<std::vector<UserPin>, std::vector<ModelCatalogEntry>>> catalogues VELTO_GUARDED_BY(mutex);
};

UserPinsState& user_pins_state() {
  static UserPinsState state;
  return state;
}

PinsStamp stamp_of(const fs::path& file) {
  std::error_code ec;
  PinsStamp s;
  s.size = fs::file_size(file, ec);
  if (ec) return {};
  s.modified = fs::last_write_time(file, ec);
  s.exists = !ec;
  return s;
}

// The user's pins as the file holds them now; a file that cannot be read holds none.
std::shared_ptr<const std::vector<UserPin>> user_pins_now() {
  auto& state = user_pins_state();
  velto_base::sync::LockGuard lock(state.mutex);
  // Without a file the pins are the empty list that use_user_pins_file left here.
  if (!state.file) return state.pins;
  // Taken before the read: if the file is rewritten meanwhile, the stored stamp is the older one
  // and the next call reads again.
  const PinsStamp now = stamp_of(*state.file);
  if (state.stamp && *state.stamp == now) return state.pins;
  auto read = read_user_pins(*state.file);
  if (!read) {
    velto_base::logging::warn(kTarget, "the models added from a folder could not be read; the build's pins apply",
                              {{"err", read.error()}});
  }
  // Stored after a failed read too, so an unreadable file is logged once for each state it is in,
  // not on each call.
  state.stamp = now;
  auto pins = read ? std::move(*read) : std::vector<UserPin>{};
  // Compares contents, not stamps: saving the file again with the same pins leaves the generation
  // alone.
  if (pins != *state.pins) ++state.generation;
  state.pins = std::make_shared<const std::vector<UserPin>>(std::move(pins));
  return state.pins;
}

// Finds or builds the catalogue for exactly this set of pins. Going back to an earlier set returns
// the earlier catalogue, with the same addresses.
std::span<const ModelCatalogEntry> catalog_with(const std::vector<UserPin>& pins) {
  auto& state = user_pins_state();
  velto_base::sync::LockGuard lock(state.mutex);
  for (const auto& [seen, catalog] : state.catalogues) {
    if (seen == pins) return catalog;
  }
  auto catalog = build_catalog(model_pins());
  for (auto& e : catalog) {
    for (const auto& pin : pins) {
      if (pin.model_id != e.id) continue;
      // The last argument marks the folder as added by the user, which selects the wording in
      // model_absence. The loop goes on after a match, so with two pins for one model the later
      // one wins.
      e.source = LocalDirSource{pin.folder.string(), pin.files, true};
      e.download_bytes = 0;
    }
  }
  state.catalogues.emplace_back(pins, std::move(catalog));
  return state.catalogues.back().second;
}

// Drops the reason for a failure, for callers that merely treat the model as not cached;
// build_hub_api and remove_cached_model report it instead.
std::optional<hub::HubCache> cache_or_none() {
  auto cache = hub::default_cache();
  if (!cache) return std::nullopt;
  return *cache;
}

// Files, then alias names, of a hub entry.
std::vector<std::string> hub_names(const ModelCatalogEntry& entry, const HubSource& src) {
  // Aliases are looked up like files because ensure_model_aliases puts them in the same snapshot
  // folder. A model therefore counts as installed only once they exist too.
  std::vector<std::string> names = src.files;
  for (const auto& [file, alias] : entry.aliases) names.push_back(alias);
  return names;
}

}  // namespace

// Looks at the build's pins alone, so the repository is still given when the user has replaced the
// source with a folder. An unknown id gives an empty string.
std::string hub_repository_of(std::string_view id) {
  for (const auto& pin : model_pins()) {
    if (pin.id == id) return std::string(pin.repo);
  }
  return {};
}

// Sets the file to read pins from, or none. The catalogues are left in place, so entries that
// callers already hold survive the change.
void use_user_pins_file(std::optional<fs::path> file) {
  auto& state = user_pins_state();
  velto_base::sync::LockGuard lock(state.mutex);
  state.file = std::move(file);
  // Without a stamp the next lookup has to read the new file, even if its size and time equal the
  // old one's.
  state.stamp.reset();
  state.pins = std::make_shared<const std::vector<UserPin>>();
}

// Refreshes the pins first so that the number covers the file's present state. That call locks the
// same mutex, so it has to finish before the lock below is taken.
std::uint64_t user_pins_generation() {
  (void)user_pins_now();
  auto& state = user_pins_state();
  velto_base::sync::LockGuard lock(state.mutex);
  return state.generation;
}

std::optional<fs::path> user_pins_file() {
  auto& state = user_pins_state();
  velto_base::sync::LockGuard lock(state.mutex);
  return state.file;
}

// Returns a copy, which a later reload of the pins file does not affect.
std::optional<UserPin> user_pin(std::string_view model_id) {
  for (const auto& pin : *user_pins_now()) {
    if (pin.model_id == model_id) return pin;
  }
  return std::nullopt;
}

std::string_view engine_kind_debug_name(EngineKind kind) {
  switch (kind) {
    case EngineKind::Parakeet: return "Parakeet";
    case EngineKind::MurrowTdt: return "MurrowTdt";
    case EngineKind::NemotronStreaming: return "NemotronStreaming";
  }
  return "Unknown";
}

// The local pointer keeps this set of pins alive while the catalogue is looked up. The returned
// span refers to the static state and outlasts it.
std::span<const ModelCatalogEntry> model_catalog() {
  const auto pins = user_pins_now();
  return catalog_with(*pins);
}

const ModelCatalogEntry* find_catalog_entry(std::string_view id) { return find_catalog_entry(model_catalog(), id); }

// The pointer refers into the caller's span and is valid as long as that is; null means no entry
// has the id.
const ModelCatalogEntry* find_catalog_entry(std::span<const ModelCatalogEntry> catalog, std::string_view id) {
  for (const auto& e : catalog) {
    if (e.id == id) return &e;
  }
  return nullptr;
}

// Maps a retired id to its successor, for example "whisper-tiny" to kTdtModelId, and logs the
// change. Any other id comes back as it was, including one the catalogue does not know.
std::string resolve_retired_model_id(std::string_view id) {
  for (auto retired : kRetiredIds) {
    if (id == retired) {
      velto_base::logging::warn(kTarget,
                                "asr model id is no longer in the registry; falling back to its successor for this "
                                "load only (the persisted config on disk is left untouched)",
                                {{"requested_model_id", id}, {"fallback_model_id", kTdtModelId}});
      return std::string(kTdtModelId);
    }
  }
  return std::string(id);
}

// True when each file has a size and a digest of SHA-256 length: 32 bytes written as 64 hex
// digits. Only the length is looked at here; the digest's value is compared after a download.
bool pins_complete(const HubSource& source) {
  if (source.pinned.size() != source.files.size()) return false;
  return std::ranges::all_of(source.pinned, [](const PinnedFile& f) { return f.size > 0 && f.sha256.size() == 64; });
}

// Gives the reason a download may not start, or nullopt when nothing here forbids it. Incomplete
// pins are refused for the public hub only; with another endpoint configured the download goes
// ahead. Local folders also give nullopt, and fetch_model_file turns them away itself.
std::optional<std::string> download_refusal(const ModelCatalogEntry& entry) {
  const auto* src = std::get_if<HubSource>(&entry.source);
  if (!src || pins_complete(*src) || hub::default_endpoint() != hub::kPublicEndpoint) return std::nullopt;
  return fmt::format(
      "this build of Velto can't download the {} speech model ({}): it was built with placeholder pins, not a published "
      "revision with each file's size and SHA-256",
      entry.tier, entry.id);
}

// Explains a missing model that the user has to supply by hand. Nullopt covers three cases: the id
// is unknown, the model is installed, or it can be downloaded.
std::optional<std::string> model_absence(std::string_view id) {
  const ModelCatalogEntry* entry = find_catalog_entry(id);
  if (!entry || is_model_installed(id)) return std::nullopt;
  if (const auto* local = std::get_if<LocalDirSource>(&entry->source)) {
    auto home = hub::profile_dir();
    // When the profile folder cannot be found, the message shows the path as it was pinned.
    const std::string folder = home ? (*home / local->path).string() : local->path;
    if (local->added_by_user) {
      return fmt::format(
          "The {} speech model isn't in {}, where it was added from. Put its files back there, or add it again in "
          "Settings \u203a Models.",
          entry->tier, folder);
    }
    return fmt::format(
        "The {} speech model isn't in {}, where this build of Velto looks for it. Put its files there, or add them "
        "from another folder in Settings \u203a Models.",
        entry->tier, folder);
  }
  if (!download_refusal(*entry)) return std::nullopt;
  return fmt::format(
      "The {} speech model isn't on this computer, and this build of Velto can't download it. Add its files from a "
      "folder in Settings \u203a Models (\"Getting the speech models\" in the README says where to get them).",
      entry->tier);
}

bool is_model_installed(std::string_view id) { return is_model_installed(model_catalog(), id); }

// Compares names and sizes without reading contents, so it is cheap enough to ask often; digests
// are checked when a model is fetched or a local folder is resolved.
bool is_model_installed(std::span<const ModelCatalogEntry> catalog, std::string_view id) {
  const ModelCatalogEntry* entry = find_catalog_entry(catalog, id);
  if (!entry) return false;
  if (const auto* src = std::get_if<HubSource>(&entry->source)) {
    auto cache = cache_or_none();
    if (!cache) return false;
    for (const auto& name : hub_names(*entry, *src)) {
      auto path = cache->cached_file(src->repo, src->revision, name);
      if (!path) return false;
      // A file the build knows the size of counts only whole.
      const PinnedFile* pin = pin_of(*src, name);
      std::error_code ec;
      // On failure file_size returns the largest possible value, which differs from the pinned
      // size, so an unreadable file also counts as not installed.
      if (pin && pin->size > 0 && fs::file_size(*path, ec) != pin->size) return false;
    }
    return true;
  }
  const auto& local = std::get<LocalDirSource>(entry->source);
  auto home = hub::profile_dir();
  if (!home) return false;
  // Joining with an absolute path drops the left side, so a folder the user picked anywhere works
  // here, while a relative path lies in the profile folder.
  return local_pinned_files_present(*home / local.path, local.pinned);
}

bool local_pinned_files_present(const fs::path& folder, std::span<const PinnedFile> pinned) {
  std::error_code ec;
  // An empty list of pins would pass the loop below without checking anything, so it counts as
  // absent.
  if (!fs::is_directory(folder, ec) || pinned.empty()) return false;
  for (const auto& file : pinned) {
    // The size must match exactly. Other files in the folder are ignored.
    const auto size = fs::file_size(folder / file.name, ec);
    if (ec || size != file.size) return false;
  }
  return true;
}

std::optional<std::uint64_t> installed_model_bytes(std::string_view id) {
  return installed_model_bytes(model_catalog(), id);
}

// Adds up the sizes of a complete model. One missing file gives nullopt rather than a partial sum,
// so callers can tell "not installed" from a small model.
std::optional<std::uint64_t> installed_model_bytes(std::span<const ModelCatalogEntry> catalog, std::string_view id) {
  const ModelCatalogEntry* entry = find_catalog_entry(catalog, id);
  if (!entry) return std::nullopt;
  if (const auto* src = std::get_if<HubSource>(&entry->source)) {
    auto cache = cache_or_none();
    if (!cache) return std::nullopt;
    std::uint64_t total = 0;
    for (const auto& name : hub_names(*entry, *src)) {
      auto path = cache->cached_file(src->repo, src->revision, name);
      if (!path) return std::nullopt;
      std::error_code ec;
      const auto size = fs::file_size(*path, ec);
      if (ec) return std::nullopt;
      total += size;
    }
    return total;
  }
  const auto& local = std::get<LocalDirSource>(entry->source);
  auto home = hub::profile_dir();
  if (!home || !local_pinned_files_present(*home / local.path, local.pinned)) return std::nullopt;
  std::uint64_t total = 0;
  // The check above found each file at its pinned size, so the pins can be added up without asking
  // the disk again.
  for (const auto& f : local.pinned) total += f.size;
  return total;
}

// Finds the cache folder and creates a client on it; a failure in either step becomes the same
// kind of download error, with its cause in the text.
std::expected<hub::HubClient, AsrError> build_hub_api() {
  auto fail = [](const std::string& why) {
    return std::unexpected(AsrError::download_failed(fmt::format("could not start {} client: {}", hub::HubClient::kName, why)));
  };
  auto cache = hub::default_cache();
  if (!cache) return fail(cache.error());
  auto client = hub::HubClient::create(std::move(*cache));
  if (!client) return fail(client.error().message);
  return std::move(*client);
}

std::expected<hub::RepoRef, AsrError> hub_repo_for(const ModelCatalogEntry& entry) {
  if (const auto* src = std::get_if<HubSource>(&entry.source)) return hub::RepoRef{src->repo, src->revision, "model"};
  return std::unexpected(AsrError::not_found(local_dir_text(entry)));
}

// Returns the file's path in the cache, downloading it if needed. The order is local folders out,
// then the refusal with its cache lookup, then the client, and last the check against the build's
// own pin.
std::expected<fs::path, AsrError> fetch_model_file(const ModelCatalogEntry& entry, std::string_view file,
                                                   const hub::Progress& progress) {
  if (std::holds_alternative<LocalDirSource>(entry.source)) return std::unexpected(AsrError::not_found(local_dir_text(entry)));
  if (auto refused = download_refusal(entry)) {
    // The refusal is about downloading: a copy already in the cache is used as it is.
    const auto& src = std::get<HubSource>(entry.source);
    if (auto cache = cache_or_none()) {
      if (auto path = cache->cached_file(src.repo, src.revision, file)) return *path;
    }
    return std::unexpected(AsrError::download_failed(*refused));
  }
  auto api = build_hub_api();
  if (!api) return std::unexpected(api.error());
  auto ref = hub_repo_for(entry);
  if (!ref) return std::unexpected(ref.error());
  const auto& src = std::get<HubSource>(entry.source);
  // Has to be asked before get, since afterwards the file is in the cache either way and a fresh
  // download could not be told from an old one.
  const bool cached = api->cache().cached_file(ref->repo, ref->revision, file).has_value();
  auto path = api->get(*ref, file, progress);
  if (!path) {
    return std::unexpected(AsrError::download_failed(fmt::format("{}/{}: {}", ref->repo, file, path.error().message)));
  }
  // A fresh download is checked against its digest once; the cache keeps only what passed.
  const PinnedFile* pin = pin_of(src, file);
  // The client has compared the file with what the hub announced; this compares it with what the
  // build expects. Files without a pinned digest skip this step.
  if (!cached && pin && !pin->sha256.empty()) {
    auto digest = velto_base::digest::sha256_file_hex(*path);
    if (!digest || *digest != pin->sha256) {
      std::error_code ec;
      // With the snapshot path gone, cached_file no longer finds the file, so the next call counts
      // it as fresh and checks the digest again.
      fs::remove(*path, ec);
      return std::unexpected(AsrError::download_failed(fmt::format(
          "{}/{}: the downloaded file does not match its pinned SHA-256 ({}), so it was removed", ref->repo, file,
          digest ? *digest : digest.error())));
    }
  }
  return *path;
}

// Gives files a second name in the same folder. An entry without aliases succeeds at once, and a
// second run leaves existing aliases alone.
std::expected<void, AsrError> ensure_model_aliases(const ModelCatalogEntry& entry) {
  if (std::holds_alternative<LocalDirSource>(entry.source)) return std::unexpected(AsrError::not_found(local_dir_text(entry)));
  for (const auto& [file, alias] : entry.aliases) {
    auto fetched = fetch_model_file(entry, file);
    if (!fetched) return std::unexpected(fetched.error());
    const fs::path alias_path = fetched->parent_path() / alias;
    std::error_code ec;
    // An alias that is already there is accepted by name; its contents are not compared.
    if (fs::exists(alias_path, ec)) continue;
    ec.clear();
    // A hard link takes no further space for the data; where the file system refuses one, the copy
    // below takes its place.
    fs::create_hard_link(*fetched, alias_path, ec);
    if (!ec) continue;
    ec.clear();
    fs::copy_file(*fetched, alias_path, ec);
    if (ec) {
      return std::unexpected(AsrError::download_failed(fmt::format("could not create alias \"{}\" for \"{}\" at {}: {}",
                                                                   alias, file, alias_path.string(), ec.message())));
    }
  }
  return {};
}

// Fetches the files one by one and returns the folder they lie in. The first failure ends the
// call, and files fetched before it stay in the cache for the next try.
std::expected<fs::path, AsrError> resolve_model_dir(const ModelCatalogEntry& entry) {
  const auto* src = std::get_if<HubSource>(&entry.source);
  if (!src) return std::unexpected(AsrError::not_found(local_dir_text(entry)));
  std::optional<fs::path> folder;
  for (const auto& file : src->files) {
    auto path = fetch_model_file(entry, file);
    if (!path) return std::unexpected(path.error());
    if (!path->has_parent_path()) {
      return std::unexpected(
          AsrError::download_failed(fmt::format("downloaded {} has no parent directory: {}", file, path->string())));
    }
    // The first file decides the folder, so it has to lie at the repository's top level. With
    // "sub/x.bin" first, the result would be the snapshot's "sub" folder.
    if (!folder) folder = path->parent_path();
  }
  // Reached when the entry lists no files, since each file in the loop either sets the folder or
  // returns an error.
  if (!folder) {
    return std::unexpected(
        AsrError::not_found(fmt::format("model \"{}\" is misconfigured: expected at least one file", entry.id)));
  }
  // Runs after the loop so that an alias's source file is normally cached already and needs no
  // download of its own.
  if (auto aliases = ensure_model_aliases(entry); !aliases) return std::unexpected(aliases.error());
  return *folder;
}

// Takes either kind of source: a local folder is verified in place, and a hub entry is completed
// by downloading.
std::expected<fs::path, AsrError> resolve_entry_dir(const ModelCatalogEntry& entry) {
  if (const auto* local = std::get_if<LocalDirSource>(&entry.source)) return resolve_pinned_local_dir(*local);
  return resolve_model_dir(entry);
}

// Reads each pinned file in full and compares its digest on every call, unlike the size check in
// is_model_installed. It can therefore take a while for large models, and it fails for a changed
// file of the right size.
std::expected<fs::path, AsrError> resolve_pinned_local_dir(const LocalDirSource& source) {
  auto home = hub::profile_dir();
  if (!home) {
    return std::unexpected(
        AsrError::not_found("could not resolve the current user's home directory for a local-dir-pinned model"));
  }
  const fs::path folder = *home / source.path;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    return std::unexpected(AsrError::not_found(fmt::format(
        "{} is not there. Put the model's files in it, or add them from another folder in Settings \u203a Models.",
        folder.string())));
  }
  // With no pins the loop below would accept any folder unchecked, so this is an error.
  if (source.pinned.empty()) {
    return std::unexpected(AsrError::not_found(
        fmt::format("{} has no files pinned, so Velto cannot check what it would load there.", folder.string())));
  }
  for (const auto& file : source.pinned) {
    const fs::path path = folder / file.name;
    auto digest = velto_base::digest::sha256_file_hex(path);
    if (!digest) {
      return std::unexpected(AsrError::not_found(fmt::format("{} has no readable {}: {}.", folder.string(), file.name, digest.error())));
    }
    // Compared as text, so a pin has to use the same letter case as the computed digest.
    if (*digest != file.sha256) {
      return std::unexpected(AsrError::not_found(fmt::format(
          "{} in {} is not the file that was pinned (its SHA-256 is {}, not {}), so Velto does not load it.", file.name,
          folder.string(), *digest, file.sha256)));
    }
  }
  return folder;
}

std::expected<void, AsrError> remove_cached_model(const ModelCatalogEntry& entry) {
  return remove_cached_model(model_catalog(), entry);
}

// Deletes the repository's whole cache folder, with all its revisions, which is why no other hub
// entry in the catalogue may use the same repository.
std::expected<void, AsrError> remove_cached_model(std::span<const ModelCatalogEntry> catalog,
                                                  const ModelCatalogEntry& entry) {
  const auto* src = std::get_if<HubSource>(&entry.source);
  if (!src) return std::unexpected(AsrError::not_found(local_dir_text(entry)));
  for (const auto& other : catalog) {
    const auto* other_src = std::get_if<HubSource>(&other.source);
    // Entries are told apart by id, not by address, because the one passed in may come from a
    // different catalogue. Entries with a local folder have no hub source and cannot block the
    // removal.
    if (other.id != entry.id && other_src && other_src->repo == src->repo) {
      return std::unexpected(AsrError::download_failed(fmt::format(
          "cannot remove cached files for \"{}\": it shares its Hugging Face repo ({}) with \"{}\" -- removing it "
          "would also delete files \"{}\" still needs; uninstall \"{}\" as well if you want both removed",
          entry.id, src->repo, other.id, other.id, other.id)));
    }
  }
  auto cache = hub::default_cache();
  if (!cache) {
    return std::unexpected(AsrError::download_failed(
        fmt::format("failed to remove cached model files: could not find \"{}\"'s cache: {}", entry.id, cache.error())));
  }
  const fs::path folder = cache->repo_folder(src->repo);
  std::error_code ec;
  // Having nothing to delete counts as success, so removing a model twice is not an error.
  if (!fs::is_directory(folder, ec)) return {};
  // The lock files lie under ".locks", outside this folder, and are left behind.
  fs::remove_all(folder, ec);
  if (ec) {
    return std::unexpected(AsrError::download_failed(fmt::format(
        "failed to remove cached model files: could not remove \"{}\"'s cache at {}: {}", entry.id, folder.string(),
        ec.message())));
  }
  return {};
}

}  // namespace velto_asr::models
