#include "velto_core/config/config_file.hpp"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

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

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_all(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string fixture(std::string_view name) { return read_all(fs::path(VELTO_TEST_DATA_DIR) / name); }

std::vector<std::string> backups(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("config.json.bak.")) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class ConfigFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, ec);
  }
  cfg::LoadedConfig load(const cfg::Environment& env = {}) { return cfg::load_config(path_, env); }

  velto_base::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path path_ = dir_ / "config.json";
};

cfg::AppConfig fallback() {
  auto c = cfg::config_defaults();
  c.setup_step.reset();
  c.first_dictation_pending = false;
  return c;
}

TEST_F(ConfigFileTest, MissingFileIsAFreshInstall) {
  CaptureSink sink;
  auto r = load();
  EXPECT_EQ(r.config, cfg::config_defaults());
  EXPECT_FALSE(r.warning);
  EXPECT_FALSE(r.write_refusal);
  EXPECT_TRUE(sink.events().empty());
  EXPECT_TRUE(backups(dir_).empty());
}

TEST_F(ConfigFileTest, CurrentFileReadsAndSavesByteForByte) {
  const std::string golden = fixture("config-v28.json");
  write_all(path_, golden);
  auto r = load();
  EXPECT_FALSE(r.warning) << *r.warning;
  EXPECT_EQ(r.config.user_name, "Ada");
  EXPECT_EQ(r.config.cleanup_custom_prompt, "Keep my \"quotes\" and\nline breaks — as they are.");
  ASSERT_EQ(r.config.input_device_order.size(), 2u);
  EXPECT_EQ(std::get<cfg::InputDeviceEntry::Device>(r.config.input_device_order[0].value).transport,
            cfg::InputTransport::Usb);
  ASSERT_TRUE(cfg::save_config(path_, r.config, std::nullopt));
  EXPECT_EQ(read_all(path_), golden);
  EXPECT_EQ(load().config, r.config);
}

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

TEST_F(ConfigFileTest, OlderFilesAreUpgradedInMemory) {
  struct Case {
    std::string_view file;
    std::string_view warning;  // empty: none
  } cases[] = {
      {"config-v0.json", ""},
      {"config-v9.json", "malformed field(s) [cloud_cleanup_enabled] (used defaults for those fields only)"},
      {"config-v23.json", ""},
      {"config-v27.json",
       "missing field(s) [user_name] (used defaults for those fields only) and malformed field(s) [paste_combo] (used "
       "defaults for those fields only)"},
  };
  for (const auto& c : cases) {
    const std::string bytes = fixture(c.file);
    write_all(path_, bytes);
    CaptureSink sink;
    auto r = load();
    EXPECT_EQ(r.config.version, 28u) << c.file;
    EXPECT_FALSE(r.write_refusal) << c.file;
    if (c.warning.empty()) {
      EXPECT_FALSE(r.warning) << c.file << ": " << *r.warning;
    } else {
      ASSERT_TRUE(r.warning) << c.file;
      EXPECT_EQ(*r.warning, "config at " + path_.string() + " had " + std::string(c.warning) +
                                "; the rest of the file was kept");
      auto events = sink.find(
          "config had missing and/or malformed field(s) at the current schema version; backfilled/defaulted those "
          "fields only, kept the rest");
      ASSERT_EQ(events.size(), 1u);
    }
    EXPECT_EQ(read_all(path_), bytes) << "loading never writes the file";
    EXPECT_TRUE(backups(dir_).empty());
  }
  write_all(path_, fixture("config-v0.json"));
  auto v0 = load().config;
  EXPECT_EQ(v0.cleanup_mode, cfg::CleanupMode::Cloud);
  EXPECT_EQ(v0.dictation_model.picked, "parakeet-tdt-0.6b-v3-int8-prs");
  write_all(path_, fixture("config-v9.json"));
  auto v9 = load().config;
  EXPECT_EQ(v9.cleanup_mode, cfg::CleanupMode::Off);
  EXPECT_EQ(v9.history_retention_days, 7u);
  EXPECT_EQ(v9.cleanup_primary_provider, cfg::CloudProvider::OpenAi);
  write_all(path_, fixture("config-v23.json"));
  auto v23 = load().config;
  EXPECT_EQ(v23.input_device_order, std::vector{cfg::InputDeviceEntry::system_default()});
  EXPECT_EQ(v23.own_server, (cfg::OwnServerConfig{"https://llm.example.test/v1", "qwen", std::nullopt}));
  EXPECT_EQ(v23.cleanup_primary_context_tokens, 131072u);
  EXPECT_EQ(v23.meeting_audio_retention, cfg::MeetingAudioRetention::NinetyDays);
  write_all(path_, fixture("config-v27.json"));
  auto v27 = load().config;
  EXPECT_EQ(v27.paste_combo, cfg::PasteCombo::Standard);
  EXPECT_EQ(v27.dictation_model.picked, "");
  EXPECT_FALSE(v27.hold_to_talk_key);
}

TEST_F(ConfigFileTest, UnusableFilesFallBackWithBackup) {
  struct Case {
    std::string_view text;
    std::string_view error;  // the ConfigError message inside the warning
  } cases[] = {
      {"", "could not read/parse config: EOF while parsing a value at line 1 column 0 in "},
      {"[1]", "could not read/parse config: config root is not a JSON object"},
      {"\"x\"", "could not read/parse config: config root is not a JSON object"},
      {R"({"version":-1})", "could not read/parse config: config version field is not a valid non-negative integer: -1"},
      {R"({"version":27.5})", "could not read/parse config: config version field is not a valid non-negative integer: 27.5"},
      {R"({"version":"27"})",
       "could not read/parse config: config version field is not a valid non-negative integer: \"27\""},
      {R"({"version":28,"launch_at_login":"yes"})",
       "could not read/parse config: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_all(path_, c.text);
    CaptureSink sink;
    auto r = load();
    EXPECT_EQ(r.config, fallback()) << c.text;
    EXPECT_FALSE(r.write_refusal);
    ASSERT_TRUE(r.warning);
    const std::string expected_error =
        std::string(c.error) + (c.text.empty() ? path_.string() : std::string());
    EXPECT_EQ(*r.warning, "config at " + path_.string() + " could not be loaded (" + expected_error + "); using defaults");
    auto failed = sink.find("config load failed, falling back to defaults");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].field("error"), expected_error);
    EXPECT_TRUE(sink.contains("backed up an unparseable config file before falling back to defaults"));
    auto names = backups(dir_);
    ASSERT_EQ(names.size(), 1u) << c.text;
    EXPECT_EQ(read_all(dir_ / names[0]), c.text);
    EXPECT_EQ(read_all(path_), c.text);
    EXPECT_TRUE(cfg::save_config(path_, r.config, r.write_refusal)) << "saves are allowed";
  }
}

TEST_F(ConfigFileTest, NewerFileRefusesEveryWrite) {
  const std::string text = R"({"version":29,"user_name":"Future"})";
  write_all(path_, text);
  CaptureSink sink;
  auto r = load();
  EXPECT_EQ(r.config, fallback());
  ASSERT_TRUE(r.write_refusal);
  EXPECT_EQ(*r.write_refusal, (cfg::ConfigTooNew{29, 28}));
  EXPECT_EQ(*r.warning, "config at " + path_.string() +
                            " is from a newer version of Velto (config v29) than this build supports (up to v28). This "
                            "build is OLDER than the one that last saved your settings. Your settings on disk are "
                            "untouched, but this session is running on defaults and cannot change settings until you "
                            "install a newer build.");
  auto events = sink.find(
      "config load failed: on-disk config version is newer than this build supports (a downgrade, not corruption); "
      "falling back to defaults and refusing every config write for this session");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].field("found_version"), "29");
  EXPECT_EQ(backups(dir_).size(), 1u);

  auto saved = cfg::save_config(path_, r.config, r.write_refusal);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, cfg::ConfigError::Kind::TooNew);
  EXPECT_EQ(saved.error().message(),
            "config version 29 is newer than this build supports (max 28); this looks like an older build running "
            "against a newer config, not a corrupt file");
  EXPECT_EQ(read_all(path_), text);
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
}

TEST_F(ConfigFileTest, UnexaminableFileIsALoadFailureNotAFreshInstall) {
  // A settings file that cannot be examined still holds the user's settings: it must not
  // be taken for a fresh install, whose first save would overwrite it.
  fs::create_symlink("config.json", path_);  // a loop: stat fails with ELOOP
  CaptureSink sink;
  auto r = load();
  EXPECT_EQ(r.config, fallback());
  ASSERT_TRUE(r.warning);
  EXPECT_NE(r.warning->find("could not be loaded (could not read/parse config: could not examine"), std::string::npos)
      << *r.warning;
  EXPECT_TRUE(sink.contains("config load failed, falling back to defaults"));

  if (::geteuid() != 0) {
    fs::remove(path_);
    write_all(path_, fixture("config-v28.json"));
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_write);  // no search: stat fails with EACCES
    auto denied = load();
    fs::permissions(dir_, fs::perms::owner_all);
    EXPECT_NE(denied.config, cfg::config_defaults());
    ASSERT_TRUE(denied.warning);
    EXPECT_NE(denied.warning->find("Permission denied"), std::string::npos) << *denied.warning;
  }
}

TEST_F(ConfigFileTest, BackupsKeepTheThreeNewest) {
  for (int i = 1; i <= 5; ++i) write_all(dir_ / ("config.json.bak." + std::to_string(i)), "old");
  for (const char* other : {"config.json.bak.", "config.json.bak.x1", "config.json.bak.-3", "other.bak.1"}) {
    write_all(dir_ / other, "keep");
  }
  write_all(dir_ / "config.json.bak.+0", "old");
  write_all(path_, "not json");
  load();
  auto names = backups(dir_);
  ASSERT_EQ(names.size(), 6u);  // three numbered ones and the three that are not numbers
  EXPECT_EQ(names[0], "config.json.bak.");
  EXPECT_EQ(names[1], "config.json.bak.-3");
  EXPECT_EQ(names[5], "config.json.bak.x1");
  EXPECT_EQ(names[2].substr(0, 16), "config.json.bak.");
  std::set<std::string> numbered(names.begin() + 2, names.begin() + 5);
  EXPECT_TRUE(numbered.contains("config.json.bak.4"));
  EXPECT_TRUE(numbered.contains("config.json.bak.5"));
  EXPECT_TRUE(fs::exists(dir_ / "other.bak.1"));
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

TEST_F(ConfigFileTest, EnvironmentOverlay) {
  write_all(path_, fixture("config-v28.json"));
  struct Case {
    cfg::Environment env;
    std::optional<std::string> user_name;
    bool falls_back;
  } cases[] = {
      {{"VELTO__USER_NAME=Grace"}, "Grace", false},
      {{"velto__user_name=grace"}, "grace", false},
      {{"VELTO_USER_NAME=Grace"}, "Ada", false},
      {{"OTHER=1", "VELTO__OWN_SERVER__MODEL=llama"}, "Ada", false},
      {{"VELTO__TELEMETRY_ENABLED=false"}, std::nullopt, true},
      {{"VELTO__PASTE_COMBO=7"}, "Ada", false},
      {{"VELTO__USER_NAME=\xff"}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    auto r = load(c.env);
    EXPECT_EQ(r.config.user_name, c.user_name) << c.env.back();
    EXPECT_EQ(r.config == fallback(), c.falls_back) << c.env.back();
  }
  EXPECT_EQ(load({"VELTO__OWN_SERVER__MODEL=llama"}).config.own_server->model, "llama");
  auto numeric = load({"VELTO__PASTE_COMBO=7"});
  EXPECT_NE(numeric.warning->find("malformed field(s) [paste_combo]"), std::string::npos);
  auto bad = load({"VELTO__USER_NAME=\xff"});
  EXPECT_NE(bad.warning->find("env variable \"VELTO__USER_NAME\" contains non-Unicode data"), std::string::npos)
      << *bad.warning;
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
  // A rename that fails leaves the target as it was and the new text in the temporary file.
  const fs::path blocked = dir_ / "blocked" / "config.json";
  fs::create_directories(blocked / "inside");
  auto renamed = cfg::save_config(blocked, fallback(), std::nullopt);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().kind, cfg::ConfigError::Kind::Write);
  EXPECT_TRUE(fs::is_directory(blocked));
  EXPECT_EQ(read_all(dir_ / "blocked" / "config.json.tmp"), cfg::config_text(fallback()));
}

}  // namespace
