/*
 * Finds, checks and removes model files in the download client's cache, and measures the free disk
 * space for a path. In that cache a file under refs names a commit, the commit's folder under
 * snapshots holds the model's name, and that name is usually a link to the bytes under blobs.
 * Lookup and removal both start from local_model_snapshot_path, so they agree on where a model
 * lies. A file the user added is looked up first and does not go through the cache layout. Nothing
 * here takes a lock, so files may vanish between steps, and several steps treat that as nothing to
 * do.
 */
#include "velto_core/llm/local_model_files.hpp"

#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "velto_asr/user_pins.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/digest/sha256.hpp"

namespace velto_core::llm {
namespace fs = std::filesystem;
using local_runtime::LocalFailureKind;
using local_runtime::LocalRuntimeError;

namespace {

// Failures while removing files carry this same kind, not just those of a download.
LocalRuntimeError download_failed(std::string message) { return {std::move(message), {}, LocalFailureKind::DownloadFailed}; }

std::string could_not_verify(const fs::path& p, const std::error_code& ec) {
  return fmt::format("could not verify {}: {}", p.string(), ec.message());
}

fs::path repo_folder(const fs::path& root, const std::string& repo_id) {
  return velto_asr::hub::HubCache(root).repo_folder(repo_id);
}

// True when the text can serve as a single path component: "abc123" passes, while "..", "a/b" and
// the empty string do not.
bool plain_name(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find_first_of("\\/:") == std::string::npos;
}

// Removed (true), absent (false) or the failure.
[[nodiscard]] std::expected<bool, LocalRuntimeError> remove_file_if_present(const fs::path& p) {
  std::error_code ec;
  if (fs::remove(p, ec)) return true;
  if (!ec) return false;
  return std::unexpected(download_failed(fmt::format("could not remove {}: {}", p.string(), ec.message())));
}

// A relative link target counts from the folder that holds the link, not from the working
// directory. An absolute target replaces the folder, since that is how joining paths works.
fs::path link_target(const fs::path& link, const fs::path& target) {
  return link.has_parent_path() ? link.parent_path() / target : target;
}

// Compares whole components, so "/a/bc" is not within "/a/b", while a path is within itself. Links
// and ".." are not resolved; callers who need that must pass canonical paths.
bool within(const fs::path& inner, const fs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Whether a link anywhere under `folder` other than `removing` resolves to `blob`.
[[nodiscard]] std::expected<bool, std::error_code> snapshot_tree_links_to(const fs::path& folder, const fs::path& blob,
                                                                          const fs::path& removing) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    // The status of the entry itself, without following links, so a link to a folder is not
    // descended into and can't lead the walk in a circle.
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (fs::is_directory(status)) {
      auto sub = snapshot_tree_links_to(it->path(), blob, removing);
      // The first hit or failure ends the whole search.
      if (!sub || *sub) return sub;
    } else if (fs::is_symlink(status)) {
      if (it->path().lexically_normal() == removing.lexically_normal()) continue;
      const auto resolved = fs::canonical(it->path(), ec);
      if (ec) {
        // A link whose target is gone can't be using the blob.
        if (ec == std::errc::no_such_file_or_directory) continue;
        return std::unexpected(ec);
      }
      // The comparison is by path, so the caller has to pass the blob in canonical form.
      if (resolved == blob) return true;
    }
  }
  return false;
}

// Searches each commit folder, including the one that holds the link being removed: a second name
// for the same blob within that snapshot keeps the blob as well.
[[nodiscard]] std::expected<bool, std::error_code> blob_shared_by_other_snapshot(const fs::path& snapshots, const fs::path& blob,
                                                                                 const fs::path& removing) {
  std::error_code ec;
  fs::directory_iterator it(snapshots, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(ec);
    const auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (!fs::is_directory(status)) continue;
    auto found = snapshot_tree_links_to(it->path(), blob, removing);
    if (!found || *found) return found;
  }
  return false;
}

// The blob of a snapshot link goes when it lies in the repository's blobs folder and no other
// snapshot links to it; the bytes freed.
[[nodiscard]] std::expected<std::uint64_t, LocalRuntimeError> remove_unshared_blob(const fs::path& link, const fs::path& blob) {
  // The link lies at repo/snapshots/commit/file, so three steps up lead to the repository folder.
  // This count holds only for a file directly inside the commit folder.
  const fs::path repo = link.parent_path().parent_path().parent_path();
  if (repo.empty()) return 0;
  const fs::path blobs = repo / "blobs";
  std::error_code ec;
  // The size is read before the removal, as afterwards there is nothing left to measure.
  const auto size = fs::file_size(blob, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(download_failed(could_not_verify(blob, ec)));
  }
  const auto resolved_blob = fs::canonical(blob, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(download_failed(could_not_verify(blob, ec)));
  }
  const auto resolved_blobs = fs::canonical(blobs, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(download_failed(could_not_verify(blobs, ec)));
  }
  // A link may point anywhere; bytes outside the repository's own blobs folder are left alone and
  // count as nothing freed.
  if (!within(resolved_blob, resolved_blobs)) return 0;
  auto shared = blob_shared_by_other_snapshot(repo / "snapshots", resolved_blob, link);
  // If the search fails, the blob stays, because it is not known whether another link needs it.
  if (!shared) return std::unexpected(download_failed(could_not_verify(repo / "snapshots", shared.error())));
  if (*shared) return 0;
  auto removed = remove_file_if_present(resolved_blob);
  if (!removed) return std::unexpected(removed.error());
  return *removed ? size : 0;
}

}  // namespace

PinnedHubFile pinned_hub_file(const LocalModelEntry& e) {
  return {e.model_id, e.repo_id, e.revision, e.file_name, e.sha256, e.size_bytes};
}

std::optional<fs::path> local_model_cache_root() {
  // The download client's own cache, so that both look in the same place.
  auto cache = velto_asr::hub::default_cache();
  if (!cache) return std::nullopt;
  return cache->root();
}

velto_asr::hub::RepoRef local_model_repo_ref(const PinnedHubFile& file) {
  return {.repo = file.repo_id, .revision = file.revision, .type = "model"};
}

// Gives the path where the file should be, NotInstalled, or the message of a read error. The path
// is built from the ref's content without looking whether the file exists; callers do that
// themselves.
SnapshotPath local_model_snapshot_path(const fs::path& root, const PinnedHubFile& file) {
  const fs::path repo = repo_folder(root, file.repo_id);
  // A ref holds one commit name; a longer file is none of ours and names no snapshot.
  constexpr std::size_t kMaxRefBytes = 4096;
  auto read = velto_base::files::read_whole_file(repo / "refs" / file.revision, kMaxRefBytes);
  if (!read) {
    if (read.error() == std::errc::no_such_file_or_directory || read.error() == std::errc::file_too_large) return NotInstalled{};
    return read.error().message();
  }
  const std::string commit = std::move(*read);
  // The commit text becomes part of a path, so a ref that holds separators or ".." must not lead
  // out of the snapshots folder.
  if (!plain_name(commit)) return NotInstalled{};
  return repo / "snapshots" / commit / file.file_name;
}

// The status follows links, so a link whose blob is missing counts as not installed. Read errors
// end up as nullopt too.
std::optional<fs::path> resolve_local_model_snapshot(const fs::path& root, const PinnedHubFile& file) {
  auto snapshot = local_model_snapshot_path(root, file);
  const auto* path = std::get_if<fs::path>(&snapshot);
  if (!path) return std::nullopt;
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(*path, ec))) return std::nullopt;
  return *path;
}

// Only a pin with exactly one file counts as an added model; with none or several, the lookup goes
// on to the cache.
std::optional<AddedModelFile> added_local_model_file(const LocalModelEntry& entry) {
  auto pin = velto_asr::models::user_pin(entry.model_id);
  if (!pin || pin->files.size() != 1) return std::nullopt;
  return AddedModelFile{pin->folder / pin->files.front().name, pin->files.front().sha256, pin->files.front().size};
}

std::optional<fs::path> local_model_file(const LocalModelEntry& entry) {
  if (auto added = added_local_model_file(entry)) {
    std::error_code ec;
    // An added file whose size differs from its pin gives nullopt and does not fall back to a
    // cached copy. Only the size is compared here, not the digest.
    if (!fs::is_regular_file(added->path, ec) || fs::file_size(added->path, ec) != added->size || ec) return std::nullopt;
    return added->path;
  }
  auto root = local_model_cache_root();
  if (!root) return std::nullopt;
  return resolve_local_model_snapshot(*root, pinned_hub_file(entry));
}

bool is_local_model_installed(const LocalModelEntry& entry) { return local_model_file(entry).has_value(); }

// The size comes from the file on disk, not from the catalogue row.
std::optional<std::uint64_t> local_model_bytes(const LocalModelEntry& entry) {
  auto path = local_model_file(entry);
  if (!path) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(*path, ec);
  if (ec) return std::nullopt;
  return size;
}

std::expected<void, LocalRuntimeError> verify_local_model_checksum(const fs::path& path, const std::string& expected) {
  auto corrupt = [](std::string m) { return std::unexpected(LocalRuntimeError{std::move(m), {}, LocalFailureKind::ArtifactCorrupt}); };
  // Opening the file first lets an unreadable one be reported with the system's reason before any
  // hashing starts.
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    return corrupt(fmt::format("could not read {} for verification: {}", path.string(), std::system_category().message(errno)));
  }
  auto digest = velto_base::digest::sha256_file_hex(path);
  if (!digest) return corrupt(fmt::format("could not hash {}: {}", path.string(), digest.error()));
  // A plain text comparison, so the case of the hex digits counts.
  if (*digest != expected) {
    return corrupt(fmt::format("sha256 mismatch for {}: expected {}, got {}", path.string(), expected, *digest));
  }
  return {};
}

// Removes the snapshot's link only when its target is confirmed missing. A regular file, a target
// that exists, or a target that can't be examined for another reason stays as it is, and failures
// are not reported.
void clear_broken_local_snapshot_link(const fs::path& root, const PinnedHubFile& file) {
  auto snapshot = local_model_snapshot_path(root, file);
  const auto* path = std::get_if<fs::path>(&snapshot);
  if (!path) return;
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(*path, ec)) || ec) return;
  const auto target = fs::read_symlink(*path, ec);
  if (ec) return;
  const auto blob = fs::symlink_status(link_target(*path, target), ec);
  if (!fs::exists(blob) && ec == std::errc::no_such_file_or_directory) fs::remove(*path, ec);
}

// Returns the bytes freed, with 0 for a model that is not there, so a repeated call succeeds. The
// ref file stays in place.
std::expected<std::uint64_t, LocalRuntimeError> uninstall_repo_snapshot(const fs::path& root, const PinnedHubFile& file) {
  auto snapshot = local_model_snapshot_path(root, file);
  if (std::holds_alternative<NotInstalled>(snapshot)) return 0;
  if (const auto* error = std::get_if<std::string>(&snapshot)) {
    return std::unexpected(
        download_failed(fmt::format("could not resolve the installed snapshot for \"{}\": {}", file.name, *error)));
  }
  const fs::path path = std::get<fs::path>(snapshot);
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    if (!ec || ec == std::errc::no_such_file_or_directory) return 0;
    return std::unexpected(download_failed(could_not_verify(path, ec)));
  }
  if (!fs::is_symlink(status)) {
    // A size that can't be read does not stop the removal; the file still goes and 0 is reported.
    const auto size = fs::file_size(path, ec);
    auto removed = remove_file_if_present(path);
    if (!removed) return std::unexpected(removed.error());
    return *removed && !ec ? size : 0;
  }
  const auto target = fs::read_symlink(path, ec);
  if (ec) return std::unexpected(download_failed(could_not_verify(path, ec)));
  // The blob goes before the link, because the link is the way to find it. If removing the blob
  // fails, the link is still there for another try; if only the link's removal fails, the next
  // call finds no blob and just removes the link.
  auto freed = remove_unshared_blob(path, link_target(path, target));
  if (!freed) return std::unexpected(freed.error());
  auto removed = remove_file_if_present(path);
  if (!removed) return std::unexpected(removed.error());
  return *freed;
}

// Only the copy in the download cache is removed; a file the user added is not touched.
std::expected<std::uint64_t, LocalRuntimeError> uninstall_local_model_files(const LocalModelEntry& entry) {
  auto root = local_model_cache_root();
  if (!root) return 0;
  return uninstall_repo_snapshot(*root, pinned_hub_file(entry));
}

// Picks the mount point that contains the path and has the longest name: for "/home/u/m" with "/"
// and "/home" mounted, "/home" is measured. The path itself need not exist yet, but links in it
// are not resolved. Gives nullopt when no mount matches or the query fails.
std::optional<std::uint64_t> free_disk_space_for(const fs::path& path, const fs::path& mounts) {
  std::ifstream in(mounts);
  std::string line;
  std::optional<fs::path> best;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string device, mount;
    s >> device >> mount;
    // The table escapes spaces and a few other bytes as octal.
    std::string decoded;
    for (std::size_t i = 0; i < mount.size(); ++i) {
      // Turns a backslash and three octal digits into one byte: "\040" is 4 * 8 = 32, a space.
      // Skipping 3 more places, plus the loop's own step, moves past the whole escape.
      if (mount[i] == '\\' && i + 3 < mount.size()) {
        decoded += static_cast<char>(std::stoi(mount.substr(i + 1, 3), nullptr, 8));
        i += 3;
      } else {
        decoded += mount[i];
      }
    }
    const fs::path point(decoded);
    if (!within(path, point)) continue;
    // With equal names the later line wins, since a later mount on the same point covers the
    // earlier one.
    if (!best || point.string().size() >= best->string().size()) best = point;
  }
  if (!best) return std::nullopt;
  struct statvfs st{};
  if (::statvfs(best->c_str(), &st) != 0) return std::nullopt;
  // f_bavail counts the blocks open to ordinary users, in units of f_frsize: 1000 blocks of 4096
  // bytes give 4,096,000. The cast comes first so that the product is computed in 64 bits.
  return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace velto_core::llm
