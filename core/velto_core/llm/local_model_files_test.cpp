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

void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

PinnedHubFile file(const std::string& revision) { return {"glimra", "Tarnel/Glimra", revision, "model.gguf", "", 0}; }

// A repository with snapshot `commit` whose model file links to blob `blob`.
void install(const fs::path& root, const std::string& revision, const std::string& commit, const std::string& blob,
             const std::string& content) {
  const fs::path repo = root / "models--Tarnel--Glimra";
  put(repo / "refs" / revision, commit);
  if (!content.empty()) put(repo / "blobs" / blob, content);
  fs::create_directories(repo / "snapshots" / commit);
  fs::create_symlink(fs::path("../../blobs") / blob, repo / "snapshots" / commit / "model.gguf");
}

TEST(LocalModelFiles, InstalledAndRemoved) {
  velto_base::testing::TempDir dir;
  const fs::path root = dir.path();
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("main")));
  EXPECT_EQ(uninstall_repo_snapshot(root, file("main")), 0u);

  install(root, "main", "c1", "b1", "weights!");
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
  EXPECT_TRUE(fs::exists(root / "models--Tarnel--Glimra/refs/main"));
}

TEST(LocalModelFiles, BrokenLinksPlainFilesAndOddRefs) {
  velto_base::testing::TempDir dir;
  const fs::path root = dir.path();
  install(root, "main", "c1", "gone", "");
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("main")));
  clear_broken_local_snapshot_link(root, file("main"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root / "models--Tarnel--Glimra/snapshots/c1/model.gguf")));

  put(root / "models--Tarnel--Glimra/refs/plain", "c3");
  put(root / "models--Tarnel--Glimra/snapshots/c3/model.gguf", "12345");
  EXPECT_EQ(uninstall_repo_snapshot(root, file("plain")), 5u);

  put(root / "models--Tarnel--Glimra/refs/nl", "c4\n");
  put(root / "models--Tarnel--Glimra/snapshots/c4/model.gguf", "x");
  EXPECT_FALSE(resolve_local_model_snapshot(root, file("nl")));
  put(root / "models--Tarnel--Glimra/refs/dots", "..");
  EXPECT_TRUE(std::holds_alternative<NotInstalled>(local_model_snapshot_path(root, file("dots"))));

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
  put(dir.path() / "mounts", "rootfs / ext4 rw 0 0\ntmp " + dir.path().string() + " tmpfs rw 0 0\n");
  EXPECT_TRUE(free_disk_space_for(dir.path() / "x", dir.path() / "mounts"));
  put(dir.path() / "none", "tmp /elsewhere tmpfs rw 0 0\n");
  EXPECT_FALSE(free_disk_space_for(dir.path(), dir.path() / "none"));
}

// The download client over the profile's cache against a hub on loopback.
class LocalModelDownload : public ::testing::Test {
 protected:
  static constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

  LocalModelDownload() : home_("HOME", dir_.path().string()), token_("HF_TOKEN", "hf_stored_token") {
    put(dir_.path() / ".cache/huggingface/token", "hf_stored_token");
  }

  // The catalogue row of a model file the hub serves with `content`, pinned to `pinned`.
  LocalModelEntry entry(const std::string& content, const std::string& pinned,
                        const std::string& file_name = "glimra-q4.gguf") {
    hub_.add_file("Tarnel/Glimra", kCommit, file_name, content);
    LocalModelEntry e;
    e.model_id = "glimra-0-8b-q4-k-m";
    e.repo_id = "Tarnel/Glimra";
    e.revision = kCommit;
    e.file_name = file_name;
    e.sha256 = velto_base::digest::sha256_hex(pinned);
    e.size_bytes = pinned.size();
    return e;
  }

  velto_asr::hub::HubClient client() {
    auto made = new_local_model_downloader(hub_.endpoint());
    EXPECT_TRUE(made) << made.error().message;
    return std::move(*made);
  }

  velto_base::testing::TempDir dir_;
  velto_asr::testing::ScopedEnv home_;
  velto_asr::testing::ScopedEnv token_;
  velto_asr::testing::FakeHub hub_;
};

TEST_F(LocalModelDownload, FetchesIntoTheCacheWithoutAToken) {
  const std::string weights(300000, 'w');
  const auto e = entry(weights, weights);
  EXPECT_EQ(local_model_repo_ref(pinned_hub_file(e)).revision, kCommit);
  EXPECT_EQ(local_model_cache_root(), dir_.path() / ".cache/huggingface/hub");
  EXPECT_FALSE(is_local_model_installed(e));

  // Cut off part way: the next attempt asks only for the rest.
  hub_.interrupt_next("glimra-q4.gguf", 100000);
  auto first = download_local_model_file(client(), pinned_hub_file(e));
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, local_runtime::LocalFailureKind::DownloadFailed);
  EXPECT_FALSE(is_local_model_installed(e));
  std::uint64_t last_done = 0;
  auto second = download_local_model_file(client(), pinned_hub_file(e), [&](std::uint64_t done, std::uint64_t) { last_done = done; });
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(hub_.ranges("glimra-q4.gguf"), std::vector<std::string>{"bytes=100000-"});
  EXPECT_EQ(last_done, weights.size());
  EXPECT_EQ(local_model_file(e), *second);
  EXPECT_EQ(local_model_bytes(e), weights.size());
  EXPECT_EQ(hub_.authorized_requests(), 0);

  // Installed: a second download asks the hub nothing; removal frees the blob.
  const int asked = hub_.requests();
  ASSERT_TRUE(download_local_model_file(client(), pinned_hub_file(e)));
  EXPECT_EQ(hub_.requests(), asked);
  EXPECT_EQ(uninstall_local_model_files(e), weights.size());
  EXPECT_FALSE(is_local_model_installed(e));
}

TEST_F(LocalModelDownload, FilesThatAreNotThePinnedOneAreThrownAway) {
  struct Case {
    const char* name;
    std::string served;
    std::string pinned;
    bool corrupt_body;
    local_runtime::LocalFailureKind kind;
    const char* message_start;
  } cases[] = {
      // The bytes differ from what the hub announced: the hub client drops them.
      {"corrupt-transfer", "model bytes", "model bytes", true, local_runtime::LocalFailureKind::DownloadFailed,
       "could not download glimra-0-8b-q4-k-m: downloaded corrupt-transfer.gguf does not match its digest"},
      // The hub serves another file than the pin names.
      {"other-size", "longer model bytes", "model bytes", false, local_runtime::LocalFailureKind::ArtifactCorrupt,
       "size mismatch for "},
      {"other-digest", "model bytez", "model bytes", false, local_runtime::LocalFailureKind::ArtifactCorrupt,
       "sha256 mismatch for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file_name = std::string(c.name) + ".gguf";
    const auto e = entry(c.served, c.pinned, file_name);
    if (c.corrupt_body) hub_.corrupt_body(file_name);
    auto got = download_local_model_file(client(), pinned_hub_file(e));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, c.kind);
    EXPECT_TRUE(got.error().message.starts_with(c.message_start)) << got.error().message;
    EXPECT_FALSE(is_local_model_installed(e));
    const fs::path blobs = dir_.path() / ".cache/huggingface/hub/models--Tarnel--Glimra/blobs";
    EXPECT_FALSE(fs::exists(blobs / velto_base::digest::sha256_hex(c.served)));
  }
}

TEST(LocalModelDownloader, NeedsAProfileFolder) {
  velto_base::testing::TempDir dir;
  // A HOME that cannot hold the cache: a plain file where the folder would go.
  velto_asr::testing::ScopedEnv file_home("HOME", (dir.path() / "file").string());
  put(dir.path() / "file", "x");
  auto made = new_local_model_downloader("http://127.0.0.1:9");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().kind, local_runtime::LocalFailureKind::DownloadFailed);
  EXPECT_TRUE(made.error().message.starts_with("could not initialise the model downloader: ")) << made.error().message;
}

}  // namespace
}  // namespace velto_core::llm
