#include "velto_core/config/config_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <set>
#include <thread>

#include "velto_base/logging/log.hpp"
#include "velto_core/config/config_file_test_support.hpp"

// The test program wraps fsync and rename (see core/CMakeLists.txt) so that the order of
// a save's steps can be seen: what reaches the disk, and when.
namespace {
std::vector<std::string>* g_disk_ops = nullptr;

std::string fd_path(int fd) {
  std::error_code ec;
  auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::string("?") : target.string();
}
}  // namespace

extern "C" int __real_fsync(int fd);
extern "C" int __wrap_fsync(int fd) {
  if (g_disk_ops) g_disk_ops->push_back("fsync " + fd_path(fd));
  return __real_fsync(fd);
}
extern "C" int __real_rename(const char* from, const char* to);
extern "C" int __wrap_rename(const char* from, const char* to) {
  if (g_disk_ops) g_disk_ops->push_back(std::string("rename ") + from + " " + to);
  return __real_rename(from, to);
}

namespace {

namespace fs = std::filesystem;
namespace cfg = velto_core::config;
using velto_base::logging::CaptureSink;
using velto_core::config::file_tests::backups;
using velto_core::config::file_tests::ConfigFileTest;
using velto_core::config::file_tests::fallback;
using velto_core::config::file_tests::fixture;
using velto_core::config::file_tests::read_all;
using velto_core::config::file_tests::write_all;

TEST_F(ConfigFileTest, SavedRecordsReadBackIdentically) {
  cfg::AppConfig changed = cfg::config_defaults();
  changed.cleanup_fallback_provider.reset();
  changed.hold_to_talk_key = cfg::HoldToTalkKey::Fn;
  changed.own_server = cfg::OwnServerConfig{"http://localhost:8080/v1", "m", std::nullopt};
  changed.cleanup_mode = cfg::CleanupMode::OwnServer;
  changed.meeting_assistant_connected = {cfg::AssistantClient::Codex, cfg::AssistantClient::Cursor};
  changed.calendar_muted_series = {{cfg::CalendarProvider::Apple, "s"}};
  changed.dictation_model.picked = "model-x";
  changed.output_device_order.push_back(
      cfg::InputDeviceEntry::device({"id\t1", "Namé", cfg::InputTransport::Bluetooth, 18446744073709551615ull}));
  changed.setup_step = cfg::SetupProgress{cfg::SetupStep::HowToUse, false, true};
  changed.vocabulary = {{"a", "b"}};
  for (const auto& record : {cfg::config_defaults(), fallback(), changed}) {
    ASSERT_TRUE(cfg::save_config(path_, record, std::nullopt));
    auto r = load();
    EXPECT_EQ(r.config, record);
    EXPECT_FALSE(r.warning);
  }
  const std::string text = read_all(path_);
  EXPECT_TRUE(text.starts_with("{\n  \"version\": 28,\n"));
  EXPECT_TRUE(text.ends_with("\n}"));
  EXPECT_NE(text.find("  \"vocabulary\": [\n    {\n      \"spoken\": \"a\",\n      \"written\": \"b\"\n    }\n  ],"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
}

// Three backups stay: the oldest, which holds what the user had before failures repeated, and
// the two newest; bytes that a backup holds already are not backed up again.
TEST_F(ConfigFileTest, BackupsKeepTheOldestAndTheNewest) {
  for (int i = 1; i <= 5; ++i) write_all(dir_ / ("config.json.bak." + std::to_string(i)), "old " + std::to_string(i));
  for (const char* other : {"config.json.bak.", "config.json.bak.x1", "config.json.bak.-3", "other.bak.1"}) {
    write_all(dir_ / other, "keep");
  }
  write_all(dir_ / "config.json.bak.+2", "old 2");
  write_all(path_, "not json");
  load();
  auto names = backups(dir_);
  ASSERT_EQ(names.size(), 6u);  // three numbered ones and the three that are not numbers
  EXPECT_EQ(names[0], "config.json.bak.");
  EXPECT_EQ(names[1], "config.json.bak.-3");
  EXPECT_EQ(names[5], "config.json.bak.x1");
  std::set<std::string> numbered(names.begin() + 2, names.begin() + 5);
  EXPECT_TRUE(numbered.contains("config.json.bak.1"));
  EXPECT_TRUE(numbered.contains("config.json.bak.5"));
  EXPECT_TRUE(fs::exists(dir_ / "other.bak.1"));

  // The same unusable bytes start after start: no second copy, nothing pruned.
  load();
  EXPECT_EQ(backups(dir_), names);
  write_all(path_, "old 5");
  load();
  EXPECT_EQ(backups(dir_), names);
}

// A settings file whose bytes differ at every start (here: a file the session saves over,
// then breaks again) never pushes the first backup out.
TEST_F(ConfigFileTest, RepeatedFailuresKeepTheFirstBackup) {
  const std::string original = R"({"version":28,"user_name":"Ada","launch_at_login":"yes"})";
  write_all(path_, original);
  for (int start = 0; start < 6; ++start) {
    load();
    write_all(path_, R"({"version":28,"launch_at_login":)" + std::to_string(start) + "}");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));  // backups are named by the millisecond
  }
  const auto names = backups(dir_);
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> held;
  for (const auto& n : names) held.push_back(read_all(dir_ / n));
  EXPECT_NE(std::find(held.begin(), held.end(), original), held.end());
}

TEST_F(ConfigFileTest, FailedBackupNeverBlocksTheLoad) {
  // No file may grow while the load runs (this stops root too), so the backup's write fails.
  write_all(path_, "{");
  for (int i = 1; i <= 4; ++i) write_all(dir_ / ("config.json.bak." + std::to_string(i)), "old");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  CaptureSink sink;
  auto r = load();
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(r.config, fallback());
  EXPECT_TRUE(sink.contains(
      "failed to back up an unparseable config file before falling back to defaults -- continuing with defaults "
      "regardless (this must never block config loading)"));
  for (int i = 1; i <= 4; ++i) {
    EXPECT_TRUE(fs::exists(dir_ / ("config.json.bak." + std::to_string(i)))) << "nothing is pruned after a failed backup";
  }
}

TEST_F(ConfigFileTest, SaveFlushesBeforeAndAfterTheRename) {
  std::vector<std::string> ops;
  g_disk_ops = &ops;
  auto saved = cfg::save_config(path_, cfg::config_defaults(), std::nullopt);
  g_disk_ops = nullptr;
  ASSERT_TRUE(saved);
  const fs::path folder = fs::canonical(dir_);
  const std::vector<std::string> expected = {
      "fsync " + (folder / "config.json.tmp").string(),
      "rename " + (dir_ / "config.json.tmp").string() + " " + path_.string(),
      "fsync " + folder.string(),
  };
  EXPECT_EQ(ops, expected);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(ConfigFileTest, SettingsAndBackupsAreTheOwnersAlone) {
  const mode_t old_mask = ::umask(022);
  // A fresh folder, made on save.
  const fs::path fresh = dir_ / "new" / "ai.velto.app" / "config.json";
  ASSERT_TRUE(cfg::save_config(fresh, cfg::config_defaults(), std::nullopt));
  EXPECT_EQ(mode_of(fresh), 0600u);
  EXPECT_EQ(mode_of(fresh.parent_path()), 0700u);
  EXPECT_EQ(mode_of(dir_ / "new"), 0700u);
  // A file and folder that an older build left open to everyone are repaired on save.
  ::chmod(dir_.c_str(), 0755);
  write_all(path_, "{");
  ::chmod(path_.c_str(), 0644);
  write_all(dir_ / "config.json.tmp", "stale");
  ::chmod((dir_ / "config.json.tmp").c_str(), 0666);
  load();
  const auto names = backups(dir_);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(mode_of(dir_ / names[0]), 0600u);
  ASSERT_TRUE(cfg::save_config(path_, cfg::config_defaults(), std::nullopt));
  EXPECT_EQ(mode_of(path_), 0600u);
  EXPECT_EQ(mode_of(dir_), 0700u);
  ::umask(old_mask);
}

TEST_F(ConfigFileTest, SaveEdges) {
  // A folder that does not exist yet.
  const fs::path nested = dir_ / "a" / "b" / "config.json";
  ASSERT_TRUE(cfg::save_config(nested, cfg::config_defaults(), std::nullopt));
  EXPECT_TRUE(fs::exists(nested));
  // A stale temporary file is overwritten and moved into place.
  write_all(dir_ / "config.json.tmp", "stale");
  ASSERT_TRUE(cfg::save_config(path_, cfg::config_defaults(), std::nullopt));
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
  EXPECT_EQ(read_all(path_), cfg::config_text(cfg::config_defaults()));
  // A path without a file name.
  auto no_name = cfg::save_config(dir_ / "sub/", cfg::config_defaults(), std::nullopt);
  ASSERT_FALSE(no_name);
  EXPECT_EQ(no_name.error().message(), "could not write config: config path " + (dir_ / "sub/").string() + " has no file name");
  // Settings too large for the next start to read are not written.
  cfg::AppConfig huge = cfg::config_defaults();
  huge.user_name = std::string(cfg::kMaxConfigBytes, 'a');
  auto too_large = cfg::save_config(path_, huge, std::nullopt);
  ASSERT_FALSE(too_large);
  EXPECT_NE(too_large.error().message().find("more than the 2 MiB a settings file may hold"), std::string::npos);
  EXPECT_EQ(read_all(path_), cfg::config_text(cfg::config_defaults()));
  // A rename that fails leaves the target as it was and the new text in the temporary file.
  const fs::path blocked = dir_ / "blocked" / "config.json";
  fs::create_directories(blocked / "inside");
  auto renamed = cfg::save_config(blocked, fallback(), std::nullopt);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, cfg::ConfigError::Kind::Write);
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(read_all(dir_ / "blocked" / "config.json.tmp"), cfg::config_text(fallback()));
}

// A settings file linked from elsewhere (a dotfiles folder) is written where the link points:
// the link stays, and the temporary file lives and goes beside the target.
TEST_F(ConfigFileTest, ALinkedSettingsFileIsWrittenThroughTheLink) {
  const fs::path dotfiles = dir_ / "dotfiles";
  const fs::path app = dir_ / "ai.velto.app";
  fs::create_directories(dotfiles);
  fs::create_directories(app);
  const fs::path link = app / "config.json";
  const fs::path target = dotfiles / "velto.json";
  write_all(target, fixture("config-v28.json"));
  fs::create_symlink("../dotfiles/velto.json", link);

  std::vector<std::string> ops;
  auto r = cfg::load_config(link, {});
  ASSERT_FALSE(r.warning) << *r.warning;
  r.config.user_name = "Grace";
  g_disk_ops = &ops;
  ASSERT_TRUE(cfg::save_config(link, r.config, std::nullopt));
  g_disk_ops = nullptr;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(cfg::load_config(target, {}).config.user_name, "Grace");
  EXPECT_EQ(ops[1], "rename " + (target.string() + ".tmp") + " " + target.string());
  EXPECT_FALSE(fs::exists(app / "config.json.tmp"));

  // A link whose target is not there yet: the first save makes it.
  fs::remove(target);
  EXPECT_EQ(cfg::load_config(link, {}).config, cfg::config_defaults());
  ASSERT_TRUE(cfg::save_config(link, r.config, std::nullopt));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(cfg::load_config(link, {}).config.user_name, "Grace");

  // An interrupted save through the link leaves its temporary file beside the target.
  write_all(target.string() + ".tmp", "{");
  cfg::load_config(link, {});
  EXPECT_FALSE(fs::exists(target.string() + ".tmp"));

  // A loop: nothing to write to.
  fs::remove(link);
  fs::create_symlink("config.json", link);
  auto looped = cfg::save_config(link, r.config, std::nullopt);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, cfg::ConfigError::Kind::Write);
  EXPECT_TRUE(fs::is_symlink(link));
}

}  // namespace
