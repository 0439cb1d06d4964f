#pragma once
// The local language-model files in the model hub's cache layout:
//   <root>/models--<owner>--<name>/{refs/<revision>, snapshots/<commit>/<file>, blobs/<blob>}
// Whether a model is installed, its size and checksum, repairing a snapshot link whose blob is
// gone, removing a model while keeping blobs another snapshot uses, and free disk space.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "velto_asr/hub/hub_client.hpp"
#include "velto_core/llm/local_model.hpp"
#include "velto_core/llm/local_runtime/runtime_error.hpp"

namespace velto_core::llm {

struct PinnedHubFile {
  std::string name;
  std::string repo_id;
  std::string revision;
  std::string file_name;
  std::string sha256;
  std::uint64_t size_bytes = 0;
};
PinnedHubFile pinned_hub_file(const LocalModelEntry& entry);

// The user's profile folder joined with .cache/huggingface/hub; none without a profile folder.
std::optional<std::filesystem::path> local_model_cache_root();
// The repository reference (repository, type model, pinned revision) the download client takes.
velto_asr::hub::RepoRef local_model_repo_ref(const PinnedHubFile& file);

struct NotInstalled {};
using SnapshotPath = std::variant<NotInstalled, std::filesystem::path, std::string /* system error */>;
SnapshotPath local_model_snapshot_path(const std::filesystem::path& root, const PinnedHubFile& file);
std::optional<std::filesystem::path> resolve_local_model_snapshot(const std::filesystem::path& root,
                                                                  const PinnedHubFile& file);
// The model's file: the one the user added from a folder while it has the size they confirmed
// (user_pins.hpp), else the pinned file in the model cache.
std::optional<std::filesystem::path> local_model_file(const LocalModelEntry& entry);
// The file the user added for the model and the SHA-256 they confirmed, present or not; none
// when they added none.
struct AddedModelFile {
  std::filesystem::path path;
  std::string sha256;
  std::uint64_t size = 0;
};
std::optional<AddedModelFile> added_local_model_file(const LocalModelEntry& entry);
bool is_local_model_installed(const LocalModelEntry& entry);
std::optional<std::uint64_t> local_model_bytes(const LocalModelEntry& entry);

[[nodiscard]] std::expected<void, local_runtime::LocalRuntimeError> verify_local_model_checksum(
    const std::filesystem::path& path, const std::string& expected);
void clear_broken_local_snapshot_link(const std::filesystem::path& root, const PinnedHubFile& file);
// The bytes freed; a blob another snapshot still links to stays.
[[nodiscard]] std::expected<std::uint64_t, local_runtime::LocalRuntimeError> uninstall_repo_snapshot(
    const std::filesystem::path& root, const PinnedHubFile& file);
[[nodiscard]] std::expected<std::uint64_t, local_runtime::LocalRuntimeError> uninstall_local_model_files(
    const LocalModelEntry& entry);
// The free bytes of the mounted volume that holds `path` (the longest mount point that is a
// prefix of it); none when no mount matches. `mounts` is the mount table to read.
std::optional<std::uint64_t> free_disk_space_for(const std::filesystem::path& path,
                                                 const std::filesystem::path& mounts = "/proc/self/mounts");

}  // namespace velto_core::llm
