#include "velto_app_lib/settings/model_download.hpp"

#include <sys/resource.h>

#include <csignal>
#include <fstream>

#include <gtest/gtest.h>

#include "velto_asr/testing/fake_hub.hpp"
#include "velto_asr/testing/temp_dir.hpp"
#include "velto_base/digest/sha256.hpp"
#include "velto_base/testing/scoped_env.hpp"
#include "velto_core/llm/local_model_files.hpp"

namespace velto_app_lib::settings {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kModelRepo = "owner/model-gguf";
const std::string kModelCommit = "0123456789abcdef0123456789abcdef01234567";

std::string bytes_of(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 977) & 0xff);
  return s;
}

struct DownloadFixture : ::testing::Test {
  velto_asr::testing::FakeHub hub;
  velto_asr::testing::TempDir dir;
  velto_base::clock::ManualClock clock;
  VerifiedFiles verified;
  std::string content = bytes_of(2 * 1024 * 1024);
  std::vector<DownloadProgress> events;

  LocalModelEntry entry() const {
    LocalModelEntry e;
    e.model_id = "tiny-model";
    e.repo_id = kModelRepo;
    e.revision = kModelCommit;
    e.file_name = "tiny.gguf";
    e.sha256 = velto_base::digest::sha256_hex(content);
    e.size_bytes = content.size();
    return e;
  }
  ModelDownloadEnv env() { return {dir.path() / "hub", hub.endpoint(), &clock, &verified}; }
  std::expected<fs::path, LocalRuntimeError> fetch(const LocalModelEntry& e) {
    events.clear();
    return download_local_model_blocking(env(), e, [&](const DownloadProgress& p) { events.push_back(p); });
  }
  void SetUp() override { hub.add_file(kModelRepo, kModelCommit, "tiny.gguf", content); }
};

TEST(ProgressThrottle, PassesFirstLastPercentChangesAndTheInterval) {
  velto_base::clock::ManualClock clock;
  ProgressThrottle t(clock);
  struct Step {
    std::uint64_t done;
    std::chrono::milliseconds advance;
    bool passes;
  };
  // Total 10000: one percent is 100 bytes.
  const Step steps[] = {
      {0, 0ms, true},       // the first
      {50, 0ms, false},     // same percent, no time passed
      {99, 99ms, false},    // same percent, 99 ms
      {99, 1ms, true},      // 100 ms since the last one passed
      {150, 0ms, true},     // a new whole percent
      {9999, 0ms, true},    // 99 %
      {10000, 0ms, true},   // the last
      {10000, 500ms, false},  // the end passes once
  };
  for (const auto& s : steps) {
    clock.advance(s.advance);
    EXPECT_EQ(t.pass(s.done, 10000), s.passes) << s.done;
  }
  EXPECT_EQ(write_download_progress({"m", 5, 10}), R"({"modelId":"m","downloadedBytes":5,"totalBytes":10})");
}

TEST_F(DownloadFixture, FetchesChecksAndReportsAFewEventsInOrder) {
  auto path = fetch(entry());
  ASSERT_TRUE(path) << path.error().message;
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().downloaded_bytes, 0u);
  EXPECT_EQ(events.back().downloaded_bytes, content.size());
  // A whole-percent throttle: at most 101 transfer reports, plus the start and the end, where
  // every network read used to be one.
  EXPECT_LE(events.size(), 103u);
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LE(events[i - 1].downloaded_bytes, events[i].downloaded_bytes);
    EXPECT_EQ(events[i].total_bytes, content.size());
  }
  // Lock files are kept apart from the blobs.
  EXPECT_TRUE(fs::exists(dir.path() / "hub" / ".locks" / "models--owner--model-gguf"));

  // Cached: one event at the full size and no request.
  const int before = hub.requests();
  ASSERT_TRUE(fetch(entry()));
  EXPECT_EQ(hub.requests(), before);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (DownloadProgress{"tiny-model", content.size(), content.size()}));
}

TEST_F(DownloadFixture, ACachedFileIsCheckedBeforeUseAndReplacedWhenItDoesNotMatch) {
  auto path = fetch(entry());
  ASSERT_TRUE(path);
  // Same size, other bytes: the size alone would pass it as the model.
  const fs::path blob = fs::canonical(*path);
  {
    std::string other = content;
    other[1000] ^= 0x5a;
    std::ofstream(blob, std::ios::binary | std::ios::trunc) << other;
  }
  auto again = fetch(entry());
  ASSERT_TRUE(again) << again.error().message;
  std::ifstream in(*again, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
  EXPECT_EQ(hub.gets("tiny.gguf"), 2);

  // A file cut short is fetched again too.
  fs::resize_file(fs::canonical(*again), content.size() - 1);
  ASSERT_TRUE(fetch(entry()));
  EXPECT_EQ(hub.gets("tiny.gguf"), 3);
}

TEST_F(DownloadFixture, FailuresNameTheirKind) {
  auto wrong = entry();
  wrong.sha256 = std::string(64, 'a');
  auto corrupt = fetch(wrong);
  ASSERT_FALSE(corrupt);
  EXPECT_TRUE(download_error_text(corrupt.error()).starts_with("artifact_corrupt: ")) << corrupt.error().message;
  EXPECT_FALSE(velto_core::llm::resolve_local_model_snapshot(dir.path() / "hub", velto_core::llm::pinned_hub_file(wrong)));

  // More bytes than the catalogue says: no event runs past the catalogue's total.
  auto small = entry();
  small.size_bytes = 1000;
  EXPECT_FALSE(fetch(small));
  for (const auto& e : events) EXPECT_LE(e.downloaded_bytes, e.total_bytes);

  // The bytes differ from what the hub announced: the hub client drops them.
  hub.corrupt_body("tiny.gguf");
  auto dropped = fetch(entry());
  ASSERT_FALSE(dropped);
  EXPECT_TRUE(download_error_text(dropped.error()).starts_with("download_failed: could not download tiny.gguf: ")) << dropped.error().message;
  EXPECT_FALSE(velto_core::llm::resolve_local_model_snapshot(dir.path() / "hub", velto_core::llm::pinned_hub_file(entry())));

  // A cache that cannot be made: a plain file where its folder would go.
  auto env_nowhere = env();
  std::ofstream(dir.path() / "file") << "x";
  env_nowhere.cache_root = dir.path() / "file" / "hub";
  auto nowhere = download_local_model_blocking(env_nowhere, entry(), {});
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(download_error_text(nowhere.error()).starts_with("download_failed: could not initialise the model downloader: "))
      << nowhere.error().message;

  auto env_down = env();
  env_down.endpoint = "http://127.0.0.1:9";
  auto offline = download_local_model_blocking(env_down, entry(), {});
  ASSERT_FALSE(offline);
  EXPECT_TRUE(download_error_text(offline.error()).starts_with("download_failed: could not download ")) << offline.error().message;
}

// A token stored on the machine is never sent to the hub.
TEST_F(DownloadFixture, ACutDownloadResumes) {
  velto_base::testing::ScopedEnv token("HF_TOKEN", "hf_stored_token");
  hub.interrupt_next("tiny.gguf", 700000);
  auto cut = fetch(entry());
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, velto_core::llm::local_runtime::LocalFailureKind::DownloadFailed);
  auto path = fetch(entry());
  ASSERT_TRUE(path) << path.error().message;
  const auto ranges = hub.ranges("tiny.gguf");
  ASSERT_FALSE(ranges.empty());
  EXPECT_EQ(ranges.back(), "bytes=700000-");
  EXPECT_EQ(hub.authorized_requests(), 0);
  std::ifstream in(*path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
}

// A full disk, as a file size limit that makes writes fail.
TEST_F(DownloadFixture, AFullDiskFailsAndKeepsNoModel) {
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto full = fetch(entry());
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previous);
  ASSERT_FALSE(full);
  EXPECT_TRUE(download_error_text(full.error()).starts_with("download_failed: could not download ")) << full.error().message;
  EXPECT_FALSE(velto_core::llm::resolve_local_model_snapshot(dir.path() / "hub", velto_core::llm::pinned_hub_file(entry())));
  // Room again: the kept part is continued.
  ASSERT_TRUE(fetch(entry()));
}

}  // namespace
}  // namespace velto_app_lib::settings
