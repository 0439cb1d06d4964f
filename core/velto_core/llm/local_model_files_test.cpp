/*
 * Exercises the model file functions on temporary folders laid out like the hub's cache. The plain
 * tests build refs, snapshots and blobs by hand through `put` and `install`, then check what
 * resolving, checksum verification, link clearing and removal report and what they leave on disk.
 * The fixture tests point HOME at a temporary folder and let the real download client fill the
 * cache from a fake hub, so that downloader and lookup must agree on the layout.
 */
#include "velto_core/llm/local_model_files.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/testing/env.hpp"
#include "velto_asr/testing/fake_hub.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_core::llm {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, since an ofstream does not. The temporary stream
// closes at the end of the statement, so the text is on disk before the next step reads it.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The checksum and size stay blank, because these tests pass the expected digest straight to
// `verify_local_model_checksum`.
PinnedHubFile file(const std::string& revision) { return {"glimra", "Tarnel/Glimra", revision, "model.gguf", "", 0}; }

// A repository with snapshot `commit` whose model file links to blob `blob`.
void install(const fs::path& root, const std::string& revision, const std::string& commit, const std::string& blob,
             const std::string& content) {
  const fs::path repo = root / "models--Tarnel--Glimra";
  put(repo / "refs" / revision, commit);
  // Empty content leaves the blob out, so the link made below dangles.
  if (!content.empty()) put(repo / "blobs" / blob, content);
  fs::create_directories(repo / "snapshots" / commit);
  // A relative link target is resolved from the link's own folder: from snapshots/c1,
  // ../../blobs/b1 leads to blobs/b1 of the same repository.
  fs::create_symlink(fs::path("../../blobs") / blob, repo / "snapshots" / commit / "model.gguf");
}

TEST(LocalModelFiles, InstalledAndRemoved) {
  velto_base::testing::TempDir dir;
  const fs::path root = dir.path();
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("main")));
  // Removing what was never installed succeeds with 0 bytes freed; it is not an error.
  EXPECT_EQ(uninstall_repo_snapshot(root, file("main")), 0u);

  install(root, "main", "c1", "b1", "weights!");
  // Both commits link to b1, which sets up the shared blob for the removals below.
  install(root, "other", "c2", "b1", "weights!");
  auto path = resolve_local_model_snapshot(root, file("main"));
  ASSERT_TRUE(path);
  EXPECT_EQ(fs::file_size(*path), 8u);
  EXPECT_TRUE(verify_local_model_checksum(*path, velto_base::digest::sha256_hex(std::string("weights!"))));
  auto bad = verify_local_model_checksum(*path, std::string(64, '0'));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, local_runtime::LocalFailureKind::ArtifactCorrupt);
  EXPECT_TRUE(bad.error().message.starts_with("sha256 mismatch for "));

  // Shared blob: the first removal keeps it, the second frees it.
  EXPECT_EQ(uninstall_repo_snapshot(root, file("main")), 0u);
  EXPECT_TRUE(fs::exists(root / "models--Tarnel--Glimra/blobs/b1"));
  EXPECT_EQ(uninstall_repo_snapshot(root, file("other")), 8u);
  EXPECT_FALSE(fs::exists(root / "models--Tarnel--Glimra/blobs/b1"));
  // Removal takes the snapshot's file and blob, but the ref file stays.
  EXPECT_TRUE(fs::exists(root / "models--Tarnel--Glimra/refs/main"));
}

TEST(LocalModelFiles, BrokenLinksPlainFilesAndOddRefs) {
  velto_base::testing::TempDir dir;
  const fs::path root = dir.path();
  install(root, "main", "c1", "gone", "");
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("main")));
  clear_broken_local_snapshot_link(root, file("main"));
  // symlink_status looks at the link itself. A plain exists() follows it and would report false
  // for a dangling link that is still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "models--Tarnel--Glimra/snapshots/c1/model.gguf")));

  put(root / "models--Tarnel--Glimra/refs/plain", "c3");
  put(root / "models--Tarnel--Glimra/snapshots/c3/model.gguf", "12345");
  // Without a link the snapshot file holds the bytes itself, so its own 5 bytes count as freed.
  EXPECT_EQ(uninstall_repo_snapshot(root, file("plain")), 5u);

  // The ref text is not trimmed: "c4\n" does not resolve although snapshots/c4 exists.
  put(root / "models--Tarnel--Glimra/refs/nl", "c4\n");
  put(root / "models--Tarnel--Glimra/snapshots/c4/model.gguf", "x");
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("nl")));
  // A commit of ".." would lead out of the snapshots folder, so it must count as not installed.
  put(root / "models--Tarnel--Glimra/refs/dots", "..");
  EXPECT_TRUE(std::holds_alternative<NotInstalled>(local_model_snapshot_path(root, file("dots"))));

  // A folder that bears the model's file name is not an installed model.
  fs::create_directories(root / "models--Tarnel--Glimra/snapshots/c5/model.gguf");
  put(root / "models--Tarnel--Glimra/refs/dir", "c5");
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("dir")));

  // A link out of the blobs folder: the target stays, the link goes.
  put(dir.path() / "outside.bin", "keep");
  put(root / "models--Tarnel--Glimra/refs/out", "c6");
  fs::create_directories(root / "models--Tarnel--Glimra/snapshots/c6");
  fs::create_symlink(dir.path() / "outside.bin", root / "models--Tarnel--Glimra/snapshots/c6/model.gguf");
  EXPECT_EQ(uninstall_repo_snapshot(root, file("out")), 0u);
  EXPECT_TRUE(fs::exists(dir.path() / "outside.bin"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "models--Tarnel--Glimra/snapshots/c6/model.gguf")));
}

TEST(LocalModelFiles, FreeSpaceByLongestMount) {
  velto_base::testing::TempDir dir;
  // Each row gives device, mount point, type and options. The temporary folder has its own row
  // besides the root, so two mount points are prefixes of the path asked for.
  put(dir.path() / "mounts", "rootfs / ext4 rw 0 0\ntmp " + dir.path().string() + " tmpfs rw 0 0\n");
  EXPECT_TRUE(free_disk_space_for(dir.path() / "x", dir.path() / "mounts"));
  // With no root row and /elsewhere not a prefix of the path, there is no volume to report.
  put(dir.path() / "none", "tmp /elsewhere tmpfs rw 0 0\n");
  EXPECT_FALSE(free_disk_space_for(dir.path(), dir.path() / "none"));
}

// The download client over the profile's cache against a hub on loopback.
class LocalModelDownload : public ::testing::Test {
 protected:
  static constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

  LocalModelDownload() : home_("HOME", dir_.path().string()) {}

  // The catalogue row of a model file the hub serves with `content`, pinned to `pinned`.
  LocalModelEntry entry(const std::string& content, const std::string& pinned,
                        const std::string& file_name = "glimra-q4.gguf") {
    hub_.add_file("Tarnel/Glimra", kCommit, file_name, content);
    LocalModelEntry e;
    e.model_id = "glimra-0-8b-q4-k-m";
    e.repo_id = "Tarnel/Glimra";
    e.revision = kCommit;
    e.file_name = file_name;
    // Checksum and size come from `pinned`, not from the served `content`, so a caller can make
    // the two differ.
    e.sha256 = velto_base::digest::sha256_hex(pinned);
    e.size_bytes = pinned.size();
    return e;
  }

  // The hub's files as the program's downloader leaves them in the profile's cache.
  std::filesystem::path fetch(const LocalModelEntry& e) {
    auto cache = velto_asr::hub::default_cache();
    EXPECT_TRUE(cache) << cache.error();
    auto client = velto_asr::hub::HubClient::create(std::move(*cache), hub_.endpoint());
    EXPECT_TRUE(client) << client.error().message;
    const auto pinned = pinned_hub_file(e);
    auto path = client->get(local_model_repo_ref(pinned), pinned.file_name, {});
    EXPECT_TRUE(path) << path.error().message;
    // EXPECT_TRUE does not end the test, so a failed download gives an empty path, which the
    // caller's comparison then rejects.
    return path ? *path : std::filesystem::path();
  }

  // Members are built in this order: `home_` takes its value from `dir_`, so the folder must be
  // declared first. Destruction runs backwards and ends the HOME override before the folder goes.
  velto_base::testing::TempDir dir_;
  velto_asr::testing::ScopedEnv home_;
  velto_asr::testing::FakeHub hub_;
};

TEST_F(LocalModelDownload, AFetchedFileIsInstalledUntilItsRemovalFreesTheBlob) {
  const std::string weights(300000, 'w');
  const auto e = entry(weights, weights);
  EXPECT_EQ(local_model_repo_ref(pinned_hub_file(e)).revision, kCommit);
  EXPECT_EQ(local_model_cache_root(), dir_.path() / ".cache/huggingface/hub");
  EXPECT_FALSE(is_local_model_installed(e));
  const auto path = fetch(e);
  // The lookup must arrive at the very path the client returned, which shows that both read the
  // same cache layout.
  EXPECT_EQ(local_model_file(e), path);
  EXPECT_EQ(local_model_bytes(e), weights.size());
  EXPECT_EQ(uninstall_local_model_files(e), weights.size());
  EXPECT_FALSE(is_local_model_installed(e));
}

}  // namespace
}  // namespace velto_core::llm
