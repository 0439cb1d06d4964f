/*
 * Gets one pinned model file onto disk and hands out its path only after a size or digest check. A
 * download first tries a local copy through verified_cached_model, then asks
 * local_download_refusal, and only then goes to the hub and checks what arrived. VerifiedFiles,
 * shared through the environment, spares later calls the hashing while a file's size and
 * modification time stay the same. ProgressThrottle thins the reports of a single transfer.
 */
#include "velto_app_lib/settings/model_download.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "velto_asr/hub/hub_client.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_core/llm/local_model_catalogue.hpp"
#include "velto_core/llm/local_model_files.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;
namespace logs = velto_base::logging;
namespace llm = velto_core::llm;
using velto_core::llm::local_runtime::LocalFailureKind;

constexpr std::string_view kDownloadTarget = "velto_app::settings";

LocalRuntimeError failure(LocalFailureKind kind, std::string message) { return {std::move(message), {}, kind}; }

// Rounds down, so 9999 of 10000 is 99. The divisor in the branch for huge counts is rounded up,
// which keeps that result below 100 even when done equals total; pass therefore recognises the end
// from the counts, not from the percent.
std::uint64_t whole_percent(std::uint64_t done, std::uint64_t total) {
  if (total == 0) return 0;
  done = std::min(done, total);
  // done * 100 overflows only past 184 PB; divide first then.
  if (done > UINT64_MAX / 100) return done / (total / 100 + 1);
  return done * 100 / total;
}

// The checked file is the one the hub client just wrote: its blob carries the hub's SHA-256
// tag as its name, which the client checked while the bytes arrived.
bool checked_while_fetched(const fs::path& snapshot, const std::string& sha256) {
  // Resolving the snapshot link leads to the blob whose name is compared. An error or another name
  // only costs a full hash later. The name says nothing about bytes changed since they arrived, so
  // the caller relies on it only right after a transfer.
  std::error_code ec;
  const fs::path blob = fs::canonical(snapshot, ec);
  return !ec && blob.filename().string() == sha256;
}

// The pinned size, then the pinned SHA-256 unless the digest is already known to match.
std::expected<void, LocalRuntimeError> check_model_file(const fs::path& path, const LocalModelEntry& entry,
                                                        bool digest_checked) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  // The size goes first because it is cheap: a truncated file is turned down without hashing
  // gigabytes. A file that cannot be read is reported as 0 bytes.
  if (ec || size != entry.size_bytes) {
    return std::unexpected(failure(LocalFailureKind::ArtifactCorrupt,
                                   fmt::format("size mismatch for {}: expected {} bytes, got {}", path.string(),
                                               entry.size_bytes, ec ? 0 : size)));
  }
  if (digest_checked) return {};
  return llm::verify_local_model_checksum(path, entry.sha256);
}

}  // namespace

// With a total of 10000 and no time passing, 0 passes, 50 is held back (still 0 percent) and 150
// passes (1 percent). Time and percent are stored only when a report passes, so the interval runs
// from the last one let through, not from the last call.
bool ProgressThrottle::pass(std::uint64_t done, std::uint64_t total) {
  const auto now = clock_->monotonic();
  const std::uint64_t percent = whole_percent(done, total);
  const bool last = total > 0 && done >= total;
  // The empty check must stay first, since it guards the dereference of last_time_.
  bool due = !last_time_ || percent != last_percent_ || now - *last_time_ >= interval_;
  // The end overrides the other conditions: it passes even if the percent is unchanged, and
  // repeats of it are held back however much time goes by. A total of 0 never counts as the end.
  if (last) due = !finished_;
  if (!due) return false;
  // Never reset, so each transfer needs a throttle of its own.
  finished_ = finished_ || last;
  last_time_ = now;
  last_percent_ = percent;
  return true;
}

// File attributes are read before the lock is taken, so slow disk access does not block other
// threads. Any read error means "not known", which leads to a fresh hash.
bool VerifiedFiles::known(const fs::path& path, const std::string& sha256) const {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return false;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return false;
  velto_base::sync::LockGuard lock(mutex_);
  auto it = files_.find(path.string());
  return it != files_.end() && it->second.sha256 == sha256 && it->second.size == size && it->second.modified == modified;
}

// Call only after the digest of this very file has been checked, because nothing is hashed here.
// An earlier stamp for the same path is overwritten.
void VerifiedFiles::remember(const fs::path& path, const std::string& sha256) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return;
  const auto modified = fs::last_write_time(path, ec);
  if (ec) return;
  velto_base::sync::LockGuard lock(mutex_);
  files_[path.string()] = Stamp{sha256, size, modified};
}

void VerifiedFiles::forget(const fs::path& path) {
  velto_base::sync::LockGuard lock(mutex_);
  files_.erase(path.string());
}

// The pointer is stored as it is, so the record must outlive the returned environment.
std::expected<ModelDownloadEnv, LocalRuntimeError> default_download_env(VerifiedFiles* verified) {
  auto root = velto_asr::hub::cache_root();
  if (!root) {
    return std::unexpected(failure(LocalFailureKind::DownloadFailed,
                                   fmt::format("could not initialise the model downloader: {}", root.error())));
  }
  return ModelDownloadEnv{*root, velto_asr::hub::default_endpoint(), &velto_base::clock::real_clock(), verified};
}

// Flip when the catalogue carries the published revisions and digests.
constexpr bool kCataloguePinsPublished = false;

// A pin of the built-in catalogue while its digests are placeholders: no file can match it.
bool placeholder_pin(const LocalModelEntry& entry) {
  // Both the id and the digest must match the catalogue row. An entry that reuses a built-in id
  // with a digest of its own counts as really pinned, so it may be fetched, and removed when it
  // fails its check.
  const auto* row = llm::local_model_entry(entry.model_id);
  return !kCataloguePinsPublished && row != nullptr && row->sha256 == entry.sha256;
}

std::optional<std::string> local_download_refusal(const ModelDownloadEnv& env, const LocalModelEntry& entry) {
  // The user's own file is the model: nothing is fetched over it.
  if (llm::added_local_model_file(entry)) return std::string("the model was added from a folder");
  // Both conditions are needed for a refusal: a placeholder pin may still be tried against another
  // endpoint.
  if (!placeholder_pin(entry) || env.endpoint != velto_asr::hub::kPublicEndpoint) return std::nullopt;
  return fmt::format(
      "this build of Velto carries placeholder pins for the local model \"{}\" (no published revision or SHA-256 "
      "digest), so it downloads nothing from the model hub; a build with real pins, or a copy of the model placed in "
      "the model cache, is needed",
      entry.model_id);
}

// For example "download_failed: could not download tiny.gguf: ..."; the tests match on this
// prefix.
std::string download_error_text(const LocalRuntimeError& error) {
  return fmt::format("{}: {}", velto_core::llm::local_runtime::failure_kind_name(error.kind), error.message);
}

// A missing or mismatched file comes back as an empty optional rather than an error, so callers
// must test both the expected and the optional inside it before using the path.
std::expected<std::optional<fs::path>, LocalRuntimeError> verified_cached_model(const ModelDownloadEnv& env,
                                                                               const LocalModelEntry& entry) {
  if (auto added = llm::added_local_model_file(entry)) {
    // Checked against what the user confirmed, and never removed: the file is theirs.
    auto path = llm::local_model_file(entry);
    if (!path) return std::optional<fs::path>();
    // The digest confirmed when the file was added is the one that counts here, not entry.sha256.
    if (env.verified && env.verified->known(*path, added->sha256)) return path;
    if (auto checked = llm::verify_local_model_checksum(*path, added->sha256); !checked) {
      logs::warn(kDownloadTarget, "a local model added from a folder is not the file that was confirmed; it is not used",
                 {{"model_id", entry.model_id}, {"error", checked.error().message}});
      if (env.verified) env.verified->forget(*path);
      return std::optional<fs::path>();
    }
    if (env.verified) env.verified->remember(*path, added->sha256);
    return path;
  }
  const auto pinned = llm::pinned_hub_file(entry);
  auto path = llm::resolve_local_model_snapshot(env.cache_root, pinned);
  if (!path) return std::optional<fs::path>();
  if (env.verified && env.verified->known(*path, entry.sha256)) return path;
  // Passing false forces the full hash: a blob's name proves only what once arrived, and the bytes
  // may have changed on disk since.
  if (auto checked = check_model_file(*path, entry, false); !checked) {
    // Not the pinned file: it must not be served as the model. A placeholder pin matches no
    // file at all, so what lies in the cache is not ours to remove (the user may have put it
    // there; they add it from its folder instead); under a real pin the next fetch replaces it.
    if (placeholder_pin(entry)) {
      logs::warn(kDownloadTarget, "a local model in the model cache does not match this build's placeholder pin; it is not used",
                 {{"model_id", entry.model_id}, {"path", path->string()}});
    } else {
      logs::warn(kDownloadTarget, "cached local model failed verification; re-fetching",
                 {{"model_id", entry.model_id}, {"error", checked.error().message}});
      (void)llm::uninstall_repo_snapshot(env.cache_root, pinned);
    }
    if (env.verified) env.verified->forget(*path);
    return std::optional<fs::path>();
  }
  if (env.verified) env.verified->remember(*path, entry.sha256);
  return path;
}

std::expected<fs::path, LocalRuntimeError> download_local_model_blocking(const ModelDownloadEnv& env,
                                                                         const LocalModelEntry& entry,
                                                                         const ProgressEmit& emit) {
  // Accepts an empty emit and clamps the count, so no caller has to do either.
  auto report = [&](std::uint64_t done) {
    if (emit) emit(DownloadProgress{entry.model_id, std::min(done, entry.size_bytes), entry.size_bytes});
  };
  auto client = velto_asr::hub::HubClient::create(velto_asr::hub::HubCache(env.cache_root), env.endpoint);
  if (!client) {
    return std::unexpected(failure(LocalFailureKind::DownloadFailed,
                                   fmt::format("could not initialise the model downloader: {}", client.error().message)));
  }
  // An added model ends here either way and never reaches the hub; a changed file is an error, not
  // a reason to fetch.
  if (llm::added_local_model_file(entry)) {
    auto added = verified_cached_model(env, entry);
    if (!added) return std::unexpected(added.error());
    if (!*added) {
      return std::unexpected(failure(LocalFailureKind::ArtifactCorrupt,
                                     "the file added from a folder for this model is missing or changed since it was added; add it again"));
    }
    report(entry.size_bytes);
    return **added;
  }
  const auto pinned = llm::pinned_hub_file(entry);
  // A wrong size is settled here without hashing. With the right size but the wrong digest,
  // verified_cached_model returns nothing and control falls through to the fetch.
  if (auto present = llm::resolve_local_model_snapshot(env.cache_root, pinned)) {
    std::error_code ec;
    const auto size = fs::file_size(*present, ec);
    if (!ec && size == entry.size_bytes) {
      auto cached = verified_cached_model(env, entry);
      if (!cached) return std::unexpected(cached.error());
      if (*cached) {
        report(entry.size_bytes);
        return **cached;
      }
    } else {
      logs::warn(kDownloadTarget, "cached local model has the wrong size; re-fetching",
                 {{"path", present->string()}, {"expected", entry.size_bytes}, {"actual", ec ? 0 : size}});
      // Under a placeholder pin no size is right: the file stays (see verified_cached_model).
      if (!placeholder_pin(entry)) (void)llm::uninstall_repo_snapshot(env.cache_root, pinned);
    }
  }
  // Asked only after the cache lookup, so a copy that verifies is served even where fetching is
  // refused.
  if (auto refused = local_download_refusal(env, entry)) {
    return std::unexpected(failure(LocalFailureKind::DownloadFailed, *refused));
  }
  llm::clear_broken_local_snapshot_link(env.cache_root, pinned);
  report(0);

  ProgressThrottle throttle(*env.clock);
  bool transferred = false;
  // The hub's own total is ignored in favour of the catalogue's. If 1500 bytes arrive for an entry
  // of 1000, the count is clamped to 1000, reported once as the end, and the size check below then
  // rejects the file. The transferred flag is set even for throttled calls, as it decides both the
  // digest shortcut and the cleanup.
  auto tracker = [&](std::uint64_t done, std::uint64_t) {
    transferred = true;
    const auto clamped = std::min(done, entry.size_bytes);
    if (throttle.pass(clamped, entry.size_bytes)) report(clamped);
  };
  // Nothing is cleaned up when this fails, so a cut transfer can resume from the part already
  // stored.
  auto path = client->get(llm::local_model_repo_ref(pinned), pinned.file_name, tracker);
  if (!path) {
    logs::error(kDownloadTarget, "local model download failed",
                {{"model_id", entry.model_id}, {"file", pinned.file_name}, {"error", path.error().message}});
    return std::unexpected(failure(LocalFailureKind::DownloadFailed,
                                   fmt::format("could not download {}: {}", pinned.file_name, path.error().message)));
  }

  // The hash is skipped only if bytes moved in this call and the blob's name matches. A copy the
  // client found in place is hashed in full; the size is compared in both cases.
  const auto checked = check_model_file(*path, entry, transferred && checked_while_fetched(*path, entry.sha256));
  if (!checked) {
    logs::error(kDownloadTarget, "local model download failed integrity verification",
                {{"model_id", entry.model_id}, {"file", pinned.file_name}, {"error", checked.error().message}});
    if (env.verified) env.verified->forget(*path);
    // Only what this fetch brought is thrown away: a copy the client found in place stays.
    if (transferred || !placeholder_pin(entry)) (void)llm::uninstall_repo_snapshot(env.cache_root, pinned);
    return std::unexpected(checked.error());
  }
  if (env.verified) env.verified->remember(*path, entry.sha256);
  // Sent outside the throttle, so the end is heard even if no bytes moved; after a transfer that
  // reached the total, listeners can hear it twice.
  report(entry.size_bytes);
  logs::info(kDownloadTarget, "local model download complete",
             {{"model_id", entry.model_id}, {"file", pinned.file_name}, {"bytes", entry.size_bytes}});
  return *path;
}

}  // namespace velto_app_lib::settings

namespace velto_app_lib::settings {
namespace {
namespace json = velto_base::json;
// These keys are what listeners of the progress event read, so renaming one breaks them even
// though the C++ still compiles.
constexpr auto kDownloadProgress =
    json::Fields{json::req("modelId", &DownloadProgress::model_id), json::req("downloadedBytes", &DownloadProgress::downloaded_bytes),
                 json::req("totalBytes", &DownloadProgress::total_bytes)};
}  // namespace
}  // namespace velto_app_lib::settings

VELTO_JSON_RECORD(velto_app_lib::settings::DownloadProgress, "struct DownloadProgress", velto_app_lib::settings::kDownloadProgress)
