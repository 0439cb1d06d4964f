// The hub client against a hub that breaks off, lies or corrupts what it serves.
#include "velto_asr/hub/hub_client.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/hub/hub_client_test_support.hpp"

namespace velto_asr::hub {
namespace {
using namespace test_support;

// Breaks the first transfer off part-way, then checks that the second call asks for the rest of
// the bytes and ends with the whole file.
TEST_F(HubFixture, InterruptedDownloadResumesWhereItStopped) {
  const std::string weights = pattern(250000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights);
  fake.interrupt_next("model.onnx", 100000);

  auto first = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_FALSE(first);
  EXPECT_NE(first.error().message.find("download of model.onnx was interrupted"), std::string::npos)
      << first.error().message;
  // The partial file takes its name from the SHA-256 of the complete contents, known from the
  // hub's announcement before the body has arrived. That is how a later call finds the right bytes
  // to continue.
  const fs::path partial = repo_folder / "blobs" / (velto_base::digest::sha256_hex(weights) + ".incomplete");
  ASSERT_TRUE(fs::exists(partial));
  const auto kept = fs::file_size(partial);
  // How much reached the disk before the break is not fixed at 100000, so the test reads the real
  // size and builds the expected range from it.
  EXPECT_GT(kept, 0u);
  EXPECT_FALSE(client.cache().cached_file(kRepo, kCommit, "model.onnx"));

  auto second = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(slurp(*second), weights);
  // If 60000 bytes were kept, the one range recorded must be "bytes=60000-"; a restart from zero
  // would fail here.
  EXPECT_EQ(fake.ranges("model.onnx"), std::vector<std::string>{"bytes=" + std::to_string(kept) + "-"});
  EXPECT_FALSE(fs::exists(partial));
}

// Each row spoils one thing the client compares: the announced size, the announced digest, or the
// body itself. The error text shows which check caught it.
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
    // The iterator throws when the blobs folder is missing, so this also needs the folder to
    // outlive the failed download.
    for (const auto& entry : fs::directory_iterator(repo_folder / "blobs")) {
      EXPECT_NE(entry.path().extension(), ".incomplete") << entry.path();
    }
  }
}

// Damages the same blob in two ways and counts GETs, so each repair shows as exactly one more
// download.
TEST_F(HubFixture, ACutBlobIsFetchedAgain) {
  const std::string weights = pattern(200000);
  fake.add_file(kRepo, kCommit, "model.onnx", weights);
  auto first = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(first) << first.error().message;
  const fs::path blob = repo_folder / "blobs" / velto_base::digest::sha256_hex(weights);
  EXPECT_EQ(slurp(blob.string() + ".size"), std::to_string(weights.size()));

  // Cut short: the size recorded beside the blob shows it without asking the hub.
  fs::resize_file(blob, 1000);
  // The blob now has 1000 bytes while its record says 200000, so the lookup reports a miss.
  EXPECT_FALSE(client.cache().cached_file(kRepo, kCommit, "model.onnx"));
  auto repaired = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(repaired) << repaired.error().message;
  EXPECT_EQ(slurp(*repaired), weights);
  EXPECT_EQ(fake.gets("model.onnx"), 2);

  // Same size, wrong bytes, no record, snapshot deleted as the loader advises: the digest
  // check against the hub's answer catches it.
  std::string bad = weights;
  // Flipping the lowest bit of one byte keeps the length at 200000, so no size comparison can
  // notice it.
  bad[100] = static_cast<char>(bad[100] ^ 1);
  // The temporary stream is destroyed at the end of this statement, which flushes the bytes before
  // the next call reads them.
  std::ofstream(blob, std::ios::binary | std::ios::trunc) << bad;
  fs::remove(blob.string() + ".size");
  fs::remove_all(repo_folder / "snapshots" / kCommit);
  auto again = client.get({kRepo, kCommit}, "model.onnx");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(slurp(*again), weights);
  EXPECT_EQ(fake.gets("model.onnx"), 3);

  // An intact blob is reused after its snapshot is gone.
  fs::remove_all(repo_folder / "snapshots" / kCommit);
  // Only the link has to be made again, so the GET count stays at 3.
  ASSERT_TRUE(client.get({kRepo, kCommit}, "model.onnx"));
  EXPECT_EQ(fake.gets("model.onnx"), 3);
}

}  // namespace
}  // namespace velto_asr::hub
