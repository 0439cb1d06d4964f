/*
 * Runs the hub client against the fixture's fake hub and checks both the paths it returns and what
 * it leaves on disk. Request and GET counters on the fake show when a call was answered from the
 * cache or refused before anything was sent. One test calls the client from several threads to
 * show that they share a single download. The cache-root test needs no hub: it sets environment
 * variables and compares the folders derived from them.
 */
#include "velto_asr/hub/hub_client.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/hub/hub_client_test_support.hpp"
#include "velto_asr/testing/env.hpp"

namespace velto_asr::hub {
namespace {
using namespace test_support;

// Covers an LFS file, a plain git file and a file in a subfolder, then repeats two lookups to show
// that they cost no request.
TEST_F(HubFixture, DownloadsIntoTheCacheLayoutOnce) {
  const std::string weights = pattern(300000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights, /*lfs=*/true);
  fake.add_file(kRepo, kCommit, "vocab.txt", "a 0\nb 1\n", /*lfs=*/false);
  fake.add_file(kRepo, kCommit, "sub/extra.bin", "extra");

  // These keep the values of the last progress call, so both must end at the full 300000 bytes.
  std::uint64_t last_done = 0, last_total = 0;
  auto model = client.get({kRepo, kCommit}, "model.onnx", [&](std::uint64_t done, std::uint64_t total) {
    last_done = done;
    last_total = total;
  });
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(*model, repo_folder / "snapshots" / kCommit / "model.onnx");
  EXPECT_EQ(slurp(*model), weights);
  EXPECT_TRUE(fs::is_symlink(*model));
  // Both sides are made canonical because the temporary folder's own path may contain links too.
  EXPECT_EQ(fs::canonical(*model), fs::canonical(repo_folder / "blobs" / velto_base::digest::sha256_hex(weights)));
  EXPECT_EQ(last_done, weights.size());
  EXPECT_EQ(last_total, weights.size());
  // A commit used as the revision gets a ref file as well, named after the commit and holding the
  // same commit, so cached_file can look up both kinds of revision in one way.
  EXPECT_EQ(slurp(repo_folder / "refs" / kCommit), kCommit);

  auto vocab = client.get({kRepo, kCommit}, "vocab.txt");
  ASSERT_TRUE(vocab) << vocab.error().message;
  EXPECT_EQ(slurp(*vocab), "a 0\nb 1\n");
  // A file outside LFS has a blob named by its git blob SHA-1 instead of the SHA-256 used for the
  // weights above.
  EXPECT_TRUE(fs::exists(repo_folder / "blobs" / velto_base::digest::git_blob_sha1_hex("a 0\nb 1\n")));
  auto nested = client.get({kRepo, kCommit}, "sub/extra.bin");
  ASSERT_TRUE(nested) << nested.error().message;
  EXPECT_EQ(slurp(*nested), "extra");

  // Cached now: no further request reaches the hub.
  const int before = fake.requests();
  EXPECT_EQ(client.get({kRepo, kCommit}, "model.onnx").value(), *model);
  EXPECT_EQ(client.cache().cached_file(kRepo, kCommit, "vocab.txt"), *vocab);
  EXPECT_EQ(fake.requests(), before);
  EXPECT_EQ(fake.gets("model.onnx"), 1);
}

// The snapshot folder carries the commit's name, not the branch's; refs/main is what leads from
// one to the other.
TEST_F(HubFixture, BranchRevisionRecordsItsCommit) {
  fake.add_file(kRepo, kCommit, "a.bin", "abc");
  fake.add_branch(kRepo, "main", kCommit);
  auto got = client.get({kRepo, "main"}, "a.bin");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, repo_folder / "snapshots" / kCommit / "a.bin");
  EXPECT_EQ(slurp(repo_folder / "refs" / "main"), kCommit);
}

TEST_F(HubFixture, RefusesMissingFilesAndUnsafeNames) {
  auto missing = client.get({kRepo, kCommit}, "nothing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("was not found on the hub"), std::string::npos);

  // The names climb out at the start, are absolute, climb out from the middle, are empty, or use a
  // backslash as separator.
  for (const char* name : {"../escape.bin", "/etc/passwd", "a/../../b", "", "a\\b"}) {
    auto got = client.get({kRepo, kCommit}, name);
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().message.find("invalid file name"), std::string::npos) << name;
  }
  EXPECT_FALSE(client.get({"no-slash", kCommit}, "a.bin"));
  EXPECT_FALSE(client.get({kRepo, "../main"}, "a.bin"));
  // The one request is for nothing.bin; the bad names, repository and revision were turned down
  // before any was sent.
  EXPECT_EQ(fake.requests(), 1);
}

TEST_F(HubFixture, ConcurrentFetchesOfOneFileDownloadItOnce) {
  const std::string weights = pattern(400000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights);
  // Filled with errors up front because a default-constructed result would hold an empty path and
  // count as success. The vector keeps its four elements, so each thread writes to its own slot
  // without a lock.
  std::vector<std::expected<fs::path, HubError>> results(4, std::unexpected(HubError{"not run"}));
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = client.get({kRepo, kCommit}, "model.onnx"); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(slurp(*r), weights);
  }
  EXPECT_EQ(fake.gets("model.onnx"), 1);
}

TEST(HubCache, LayoutAndRootFromTheEnvironment) {
  HubCache cache("/x/hub");
  EXPECT_EQ(cache.repo_folder("dernvik/parakeet-tdt-0.6b-v3-onnx-int8"),
            fs::path("/x/hub/models--dernvik--parakeet-tdt-0.6b-v3-onnx-int8"));
  EXPECT_EQ(cache.lock_folder("a/b"), fs::path("/x/hub/.locks/models--a--b"));

  using velto_asr::testing::ScopedEnv;
  using Opt = std::optional<std::string>;
  // One row gives the three variables and the folder they must lead to; nullopt stands for a
  // variable that is not set.
  struct Case {
    Opt hub_cache, hf_home, xdg;
    fs::path want;
  };
  const Case cases[] = {
      {"/c/hub", "/h", "/x", "/c/hub"},
      {std::nullopt, "/h", "/x", "/h/hub"},
      {"", "/h", "/x", "/h/hub"},  // empty counts as unset
      {std::nullopt, std::nullopt, "/x", "/x/huggingface/hub"},
      {std::nullopt, std::nullopt, std::nullopt, "/home/u/.cache/huggingface/hub"},
      {"~/models", std::nullopt, std::nullopt, "/home/u/models"},
  };
  // Fixed for the whole loop because the last two rows build on the profile folder: one falls back
  // to it, the other expands "~/" with it.
  ScopedEnv home("HOME", std::string("/home/u"));
  for (const auto& c : cases) {
    ScopedEnv a("HF_HUB_CACHE", c.hub_cache), b("HF_HOME", c.hf_home), x("XDG_CACHE_HOME", c.xdg);
    EXPECT_EQ(cache_root().value(), c.want) << c.want;
    EXPECT_EQ(default_cache()->root(), c.want);
  }
}

TEST_F(HubFixture, LockFilesStayOutOfTheBlobs) {
  fake.add_file(kRepo, kCommit, "model.onnx", pattern(5000), /*lfs=*/true);
  ASSERT_TRUE(client.get({kRepo, kCommit}, "model.onnx"));
  const auto blob_name = velto_base::digest::sha256_hex(pattern(5000));
  // The lock file is still there after the call has returned, named after the blob it guards.
  EXPECT_TRUE(fs::exists(client.cache().lock_folder(kRepo) / (blob_name + ".lock")));
  for (const auto& e : fs::directory_iterator(repo_folder / "blobs")) {
    EXPECT_EQ(e.path().string().find(".lock"), std::string::npos) << e.path();
  }
}

}  // namespace
}  // namespace velto_asr::hub
