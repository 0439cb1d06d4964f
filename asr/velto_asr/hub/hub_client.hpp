#pragma once
// Model-hub downloader with a local cache in the hub's own layout:
//   <root>/models--<owner>--<name>/{refs/<revision>, snapshots/<commit>/<file>, blobs/<etag>}
// Snapshot files link to their blob; refs/<revision> holds the commit the revision names.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velto_base/http/client.hpp"

namespace velto_asr::hub {

// The user's profile folder: $HOME, or the password database's entry.
[[nodiscard]] std::expected<std::filesystem::path, std::string> profile_dir();

// The hub's address: $HF_ENDPOINT when set, else the public hub.
std::string default_endpoint();
inline constexpr std::string_view kPublicEndpoint = "https://huggingface.co";

struct RepoRef {
  std::string repo;      // "owner/name"
  std::string revision;  // a commit id or a branch name
  std::string type = "model";
};

struct HubError {
  std::string message;
};

class HubCache {
 public:
  explicit HubCache(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  // root / "models--owner--name".
  std::filesystem::path repo_folder(std::string_view repo) const;
  // root / ".locks" / "models--owner--name": lock files stay out of the blobs folder, where
  // other tools of this cache expect only blobs.
  std::filesystem::path lock_folder(std::string_view repo) const;
  // The cached file when refs/<revision> names a commit whose snapshot holds it and its blob
  // still has the size recorded when it was downloaded. No network.
  std::optional<std::filesystem::path> cached_file(std::string_view repo, std::string_view revision,
                                                   std::string_view file) const;

 private:
  std::filesystem::path root_;
};

// Where the hub's cache lies, as the hub's other tools look for it: $HF_HUB_CACHE, else
// $HF_HOME/hub, else $XDG_CACHE_HOME/huggingface/hub, else <profile>/.cache/huggingface/hub.
// Empty variables count as unset; a leading "~/" is the profile folder.
[[nodiscard]] std::expected<std::filesystem::path, std::string> cache_root();
[[nodiscard]] std::expected<HubCache, std::string> default_cache();

// What the hub's answer to a HEAD request says of a file.
struct FileMeta {
  std::string commit;  // the commit the revision names, lower-case hex
  std::string etag;    // the digest the download must match, lower-case hex
  std::uint64_t size = 0;
  bool size_known = false;
};

// Reads the answer's status, commit, ETag and (linked) size; an answer that leaves any of
// the first three unusable is an error. A redirect's own headers are its answer.
[[nodiscard]] std::expected<FileMeta, HubError> read_file_meta(const velto_base::http::Response& head,
                                                               std::string_view url, std::string_view file);

// Bytes received so far and the file's expected total (0 when unknown).
using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

class HubClient {
 public:
  // The client's name, as error texts show it.
  static constexpr const char* kName = "Hugging Face hub";

  // Never sends an access token.
  [[nodiscard]] static std::expected<HubClient, HubError> create(HubCache cache, std::string endpoint = default_endpoint());

  const HubCache& cache() const { return cache_; }

  // The local path of `file` at the reference's revision, downloading it into the cache when it
  // is not there yet. An interrupted download is resumed by the next call; a download whose size
  // or digest does not match what the hub announced is thrown away, and so is a cached blob
  // that no longer matches (it is fetched again).
  [[nodiscard]] std::expected<std::filesystem::path, HubError> get(const RepoRef& ref, std::string_view file,
                                                     const Progress& progress = {}) const;

 private:
  HubClient(HubCache cache, std::string endpoint) : cache_(std::move(cache)), endpoint_(std::move(endpoint)) {}

  HubCache cache_;
  std::string endpoint_;
};

}  // namespace velto_asr::hub
