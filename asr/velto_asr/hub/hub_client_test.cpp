#include "velto_asr/hub/hub_client.hpp"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"

namespace velto_asr::hub {
namespace {
namespace fs = std::filesystem;

const std::string kRepo = "owner/tiny-model";
const std::string kCommit = "0123456789abcdef0123456789abcdef01234567";

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

struct HubFixture : ::testing::Test {
  testing::FakeHub fake;
  testing::TempDir dir;
  HubClient client = HubClient::create(HubCache(dir.path() / "hub"), fake.endpoint()).value();
  fs::path repo_folder = client.cache().repo_folder(kRepo);
};

TEST_F(HubFixture, DownloadsIntoTheCacheLayoutOnce) {
  const std::string weights = pattern(300000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights, /*lfs=*/true);
  fake.add_file(kRepo, kCommit, "vocab.txt", "a 0\nb 1\n", /*lfs=*/false);
  fake.add_file(kRepo, kCommit, "sub/extra.bin", "extra");

  std::uint64_t last_done = 0, last_total = 0;
  auto model = client.get({kRepo, kCommit}, "model.onnx", [&](std::uint64_t done, std::uint64_t total) {
    last_done = done;
    last_total = total;
  });
  ASSERT_TRUE(model) << model.error().message;
  EXPECT_EQ(*model, repo_folder / "snapshots" / kCommit / "model.onnx");
  EXPECT_EQ(slurp(*model), weights);
  EXPECT_TRUE(fs::is_symlink(*model));
  EXPECT_EQ(fs::canonical(*model), fs::canonical(repo_folder / "blobs" / velto_base::digest::sha256_hex(weights)));
  EXPECT_EQ(last_done, weights.size());
  EXPECT_EQ(last_total, weights.size());
  EXPECT_EQ(slurp(repo_folder / "refs" / kCommit), kCommit);

  auto vocab = client.get({kRepo, kCommit}, "vocab.txt");
  ASSERT_TRUE(vocab) << vocab.error().message;
  EXPECT_EQ(slurp(*vocab), "a 0\nb 1\n");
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

TEST_F(HubFixture, BranchRevisionRecordsItsCommit) {
  fake.add_file(kRepo, kCommit, "a.bin", "abc");
  fake.add_branch(kRepo, "main", kCommit);
  auto got = client.get({kRepo, "main"}, "a.bin");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, repo_folder / "snapshots" / kCommit / "a.bin");
  EXPECT_EQ(slurp(repo_folder / "refs" / "main"), kCommit);
}

TEST_F(HubFixture, InterruptedDownloadResumesWhereItStopped) {
  const std::string weights = pattern(250000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights);
  fake.interrupt_next("model.onnx", 100000);

  auto first = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message.find("download of model.onnx was interrupted"), std::string::npos)
      << first.error().message;
  const fs::path partial = repo_folder / "blobs" / (velto_base::digest::sha256_hex(weights) + ".incomplete");
  ASSERT_TRUE(fs::exists(partial));
  const auto kept = fs::file_size(partial);
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(client.cache().cached_file(kRepo, kCommit, "model.onnx"));

  auto second = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(slurp(*second), weights);
  EXPECT_EQ(fake.ranges("model.onnx"), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  EXPECT_FALSE(fs::exists(partial));
}

TEST_F(HubFixture, BadDownloadsAreThrownAway) {
  const struct {
    const char* name;
    void (*fault)(testing::FakeHub&, const std::string&);
    const char* message;
  } cases[] = {
      {"size.bin", [](testing::FakeHub& f, const std::string& n) { f.lie_size(n, 999); }, "has 5000 bytes, expected 999"},
      {"tag.bin", [](testing::FakeHub& f, const std::string& n) { f.lie_digest(n); }, "does not match its digest"},
      {"body.bin", [](testing::FakeHub& f, const std::string& n) { f.corrupt_body(n); }, "does not match its digest"},
  };
  for (const auto& c : cases) {
    fake.add_file(kRepo, kCommit, c.name, pattern(5000));
    c.fault(fake, c.name);
    auto got = client.get({kRepo, kCommit}, c.name);
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().message.find(c.message), std::string::npos) << got.error().message;
    EXPECT_FALSE(client.cache().cached_file(kRepo, kCommit, c.name)) << c.name;
    EXPECT_FALSE(fs::exists(repo_folder / "snapshots" / kCommit / c.name)) << c.name;
    for (const auto& entry : fs::directory_iterator(repo_folder / "blobs")) {
      EXPECT_NE(entry.path().extension(), ".incomplete") << entry.path();
    }
  }
}

TEST_F(HubFixture, ACutBlobIsFetchedAgain) {
  const std::string weights = pattern(200000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights);
  auto first = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(first) << first.error().message;
  const fs::path blob = repo_folder / "blobs" / velto_base::digest::sha256_hex(weights);
  EXPECT_EQ(slurp(blob.string() + ".size"), std::to_string(weights.size()));

  // Cut short: the size recorded beside the blob shows it without asking the hub.
  fs::resize_file(blob, 1000);
  EXPECT_FALSE(client.cache().cached_file(kRepo, kCommit, "model.onnx"));
  auto repaired = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(slurp(*repaired), weights);
  EXPECT_EQ(fake.gets("model.onnx"), 2);

  // Same size, wrong bytes, no record, snapshot deleted as the loader advises: the digest
  // check against the hub's answer catches it.
  std::string bad = weights;
  bad[100] = static_cast<char>(bad[100] ^ 1);
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << bad;
  fs::remove(blob.string() + ".size");
  fs::remove_all(repo_folder / "snapshots" / kCommit);
  auto again = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(slurp(*again), weights);
  EXPECT_EQ(fake.gets("model.onnx"), 3);

  // An intact blob is reused after its snapshot is gone.
  fs::remove_all(repo_folder / "snapshots" / kCommit);
  ASSERT_TRUE(client.get({kRepo, kCommit}, "model.onnx"));
  EXPECT_EQ(fake.gets("model.onnx"), 3);
}

TEST_F(HubFixture, RefusesMissingFilesAndUnsafeNames) {
  auto missing = client.get({kRepo, kCommit}, "nothing.bin");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("was not found on the hub"), std::string::npos);

  for (const char* name : {"../escape.bin", "/etc/passwd", "a/../../b", "", "a\\b"}) {
    auto got = client.get({kRepo, kCommit}, name);
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().message.find("invalid file name"), std::string::npos) << name;
  }
  EXPECT_FALSE(client.get({"no-slash", kCommit}, "a.bin"));
  EXPECT_FALSE(client.get({kRepo, "../main"}, "a.bin"));
  EXPECT_EQ(fake.requests(), 1);
}

TEST_F(HubFixture, ConcurrentFetchesOfOneFileDownloadItOnce) {
  const std::string weights = pattern(400000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights);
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

TEST(HubCache, LayoutAndDefaultRoot) {
  HubCache cache("/x/hub");
  EXPECT_EQ(cache.repo_folder("dernvik/parakeet-tdt-0.6b-v3-onnx-int8"),
            fs::path("/x/hub/models--dernvik--parakeet-tdt-0.6b-v3-onnx-int8"));
  const char* home = std::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(default_cache()->root(), fs::path(home) / ".cache" / "huggingface" / "hub");
  }
}

}  // namespace
}  // namespace velto_asr::hub
