/*
 * Runs load_config() and save_config() on real files and checks the record, the warning, the write
 * refusal, the log events and what is left on disk. The outcomes fall into groups. A missing file
 * gives fresh defaults, and an older one is upgraded in memory. A file with unusable content is
 * backed up and may be saved over. A newer file, an unreadable one, or overrides that do not apply
 * make the session refuse saves. The refusal travels from the load result into save_config(), so a
 * caller that drops it would let defaults replace the user's settings.
 */
#include "velto_core/config/config_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "velto_base/logging/log.hpp"
#include "velto_core/config/config_file_test_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = velto_core::config;
using velto_base::logging::CaptureSink;
using velto_core::config::file_tests::backups;
using velto_core::config::file_tests::ConfigFileTest;
using velto_core::config::file_tests::fallback;
using velto_core::config::file_tests::fixture;
using velto_core::config::file_tests::read_all;
using velto_core::config::file_tests::Unreadable;
using velto_core::config::file_tests::write_all;

// Covers refusals that come from the file itself. Those caused by the environment carry another
// source, which their own test checks.
cfg::WriteRefusal unusable_file(std::string reason) {
  return cfg::ConfigUnusable{cfg::ConfigUnusable::Source::File, std::move(reason)};
}

TEST_F(ConfigFileTest, MissingFileIsAFreshInstall) {
  CaptureSink sink;
  auto r = load();
  // An absent file yields config_defaults(), with the first-run setup pending, whereas the files
  // that fail to load below yield fallback().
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
  // The streamed text is evaluated only when the expectation fails, which is when a warning
  // exists, so the empty optional is not dereferenced.
  EXPECT_FALSE(r.warning) << *r.warning;
  EXPECT_EQ(r.config.user_name, "Ada");
  EXPECT_EQ(r.config.cleanup_custom_prompt, "Keep my \"quotes\" and\nline breaks — as they are.");
  ASSERT_EQ(r.config.input_device_order.size(), 2u);
  EXPECT_EQ(std::get<cfg::InputDeviceEntry::Device>(r.config.input_device_order[0].value).transport,
            cfg::InputTransport::Usb);
  // An empty refusal lets the save through. Comparing bytes and not records also pins member
  // order, indentation and escaping, so a save without changes leaves the file as it was.
  ASSERT_TRUE(cfg::save_config(path_, r.config, std::nullopt));
  EXPECT_EQ(read_all(path_), golden);
  EXPECT_EQ(load().config, r.config);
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
  // The same path is rewritten for each version. Backups would gather in the folder, so the check
  // for none at the end of a pass also covers the passes before it.
  for (const auto& c : cases) {
    const std::string bytes = fixture(c.file);
    write_all(path_, bytes);
    CaptureSink sink;
    auto r = load();
    EXPECT_EQ(r.config.version, 28u) << c.file;
    EXPECT_FALSE(r.write_refusal) << c.file;
    // Missing or malformed fields cost only themselves: there is a warning and one log event, but
    // neither a refusal nor a backup.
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
  // Loaded again because the loop compares versions and warnings only. The checks from here on
  // look at values carried over from the old layouts.
  write_all(path_, fixture("config-v0.json"));
  auto v0 = load().config;
  EXPECT_EQ(v0.cleanup_mode, cfg::CleanupMode::Cloud);
  EXPECT_EQ(v0.dictation_model.picked, "parakeet-tdt-0.6b-v3-int8-prs");
  write_all(path_, fixture("config-v9.json"));
  auto v9 = load().config;
  // This file's cloud_cleanup_enabled is the malformed field named in the table, and cleanup ends
  // up off. The retention of 7 days and the provider come through beside it.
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
  // The malformed paste_combo falls back to Standard on its own.
  EXPECT_EQ(v27.paste_combo, cfg::PasteCombo::Standard);
  EXPECT_EQ(v27.dictation_model.picked, "");
  // Stays empty although a fresh install gets right_ctrl, so an upgrade does not switch on a key
  // the user never had.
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
  // In the last row a string in launch_at_login fails the whole file, while the malformed
  // paste_combo of the v27 file cost only that field. The reader's type errors and the per-field
  // defaults are thus separate paths, and a field moved from one to the other changes what the
  // user loses.
  for (const auto& c : cases) {
    // A new folder for each row keeps the count of backups at exactly one.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write_all(path_, c.text);
    CaptureSink sink;
    auto r = load();
    EXPECT_EQ(r.config, fallback()) << c.text;
    EXPECT_FALSE(r.write_refusal);
    ASSERT_TRUE(r.warning);
    // Only the row with empty text has a message ending in "in ", which the path completes. The
    // other messages are whole as they stand in the table.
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
    // The load copies the file aside and leaves the original in place. Only a later save replaces
    // it.
    EXPECT_EQ(read_all(path_), c.text);
    // Allowed because the user's bytes are already in the backup checked above. This is the
    // difference from an unreadable file, which cannot be copied and so blocks saves.
    EXPECT_TRUE(cfg::save_config(path_, r.config, r.write_refusal)) << "saves are allowed";
  }
}

TEST_F(ConfigFileTest, NewerFileRefusesEveryWrite) {
  // Version 29 is one above the supported 28. The text is otherwise well formed, so the version
  // alone decides the outcome.
  const std::string text = R"({"version":29,"user_name":"Future"})";
  write_all(path_, text);
  CaptureSink sink;
  auto r = load();
  EXPECT_EQ(r.config, fallback());
  ASSERT_TRUE(r.write_refusal);
  EXPECT_EQ(*r.write_refusal, cfg::WriteRefusal(cfg::ConfigTooNew{29, 28}));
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
  // A backup is made here as well, although the refusal already keeps this session from writing.
  EXPECT_EQ(backups(dir_).size(), 1u);

  // The caller hands the refusal back and gets it as an error of kind TooNew, with both version
  // numbers in the message.
  auto saved = cfg::save_config(path_, r.config, r.write_refusal);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, cfg::ConfigError::Kind::TooNew);
  EXPECT_EQ(saved.error().message(),
            "config version 29 is newer than this build supports (max 28); this looks like an older build running "
            "against a newer config, not a corrupt file");
  EXPECT_EQ(read_all(path_), text);
  // The refusal is decided before the disk is touched, so not even the temporary file appears.
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
}

// A settings file that is there but cannot be read still holds the user's settings: the
// session runs on defaults and refuses every save, which would replace it.
TEST_F(ConfigFileTest, UnreadableFileRefusesEverySave) {
  const std::string text = fixture("config-v28.json");
  // The rows differ in how they make the path, so each brings a function that runs once the folder
  // is empty. It returns void because ASSERT_EQ requires that, and a failed assertion leaves only
  // that function, not the test. The oversized row holds 2097152 letters plus 27 bytes before them
  // and 2 after, so it passes the limit by 29 bytes.
  struct Case {
    std::string_view what;
    std::function<void()> make;
    std::string reason;
  } cases[] = {
      {"link loop", [&] { fs::create_symlink("config.json", path_); },
       "could not examine it: Too many levels of symbolic links"},
      {"folder", [&] { fs::create_directories(path_ / "inside"); }, "it is not a regular file"},
      {"pipe", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0); }, "it is not a regular file"},
      {"link to a device", [&] { fs::create_symlink("/dev/zero", path_); }, "it is not a regular file"},
      {"too large",
       [&] { write_all(path_, R"({"version":28,"user_name":")" + std::string(cfg::kMaxConfigBytes, 'a') + "\"}"); },
       "it is larger than the 2 MiB a settings file may hold"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Has to follow the cleanup above, since mkfifo and create_symlink fail when the name already
    // exists.
    c.make();
    CaptureSink sink;
    auto r = load();
    EXPECT_EQ(r.config, fallback()) << c.what;
    ASSERT_TRUE(r.write_refusal) << c.what;
    EXPECT_EQ(*r.write_refusal, unusable_file(c.reason)) << c.what;
    EXPECT_EQ(r.warning, "config at " + path_.string() + " could not be read (" + c.reason +
                             "). Your settings on disk are untouched, but this session is running on defaults and "
                             "cannot change settings until Velto can read the file and is started again.");
    EXPECT_TRUE(sink.contains("config could not be read; running on defaults and refusing every config write for "
                              "this session so that the file is not replaced"));
    // Unlike a file with bad content, nothing was read here that could be copied, so no backup
    // exists and the refusal is the only protection the settings have.
    EXPECT_TRUE(backups(dir_).empty()) << c.what;
    auto saved = cfg::save_config(path_, r.config, r.write_refusal);
    ASSERT_FALSE(saved) << c.what;
    EXPECT_EQ(saved.error().kind, cfg::ConfigError::Kind::Unusable);
    EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
  }
  // For this kind message() works from detail alone, so the empty version pair passed here does
  // not show in the text.
  EXPECT_EQ((cfg::ConfigError{cfg::ConfigError::Kind::Unusable, "it is not a regular file", {}}).message(),
            "config is not saved this session, so that the settings it could not read are not written over: it is "
            "not a regular file");

  // A file left root-owned by a run under sudo.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  write_all(path_, text);
  cfg::LoadedConfig r;
  {
    // The guard is confined to this block because read_all() below needs the file to be readable
    // again.
    Unreadable unreadable(path_);
    // Permission bits do not stop root, so the case cannot be set up for such a user. The skip
    // leaves the test here, after the table has been checked.
    if (!unreadable.active()) GTEST_SKIP() << "this user reads every file";
    r = load();
  }
  EXPECT_EQ(r.config, fallback());
  ASSERT_TRUE(r.write_refusal);
  // The system's error text stands alone here, without the "could not examine it" that the link
  // loop gets.
  EXPECT_EQ(*r.write_refusal, unusable_file("Permission denied"));
  EXPECT_FALSE(cfg::save_config(path_, cfg::config_defaults(), r.write_refusal));
  EXPECT_EQ(read_all(path_), text);
}

// Overrides that do not read are the environment's fault, not the file's: the file's own
// settings run, nothing is saved over them, and no backup piles up start after start.
TEST_F(ConfigFileTest, OverridesThatDoNotApplyRefuseSavesAndKeepTheFile) {
  const std::string text = fixture("config-v28.json");
  write_all(path_, text);
  // The reference is the file's own record, not the defaults: a failed overlay must cost the
  // overrides only.
  const auto file_config = load().config;
  // Two different failures: "false" arrives as a string where a boolean is expected, and the byte
  // 0xFF cannot occur in valid UTF-8.
  for (const cfg::Environment& env : {cfg::Environment{"VELTO__TELEMETRY_ENABLED=false"},
                                      cfg::Environment{"VELTO__USER_NAME=\xff"}}) {
    // Repeated because a backup on each start would show only over several loads. The folder is
    // checked for backups once, after both loops.
    for (int start = 0; start < 5; ++start) {
      CaptureSink sink;
      auto r = load(env);
      EXPECT_EQ(r.config, file_config) << env[0];
      ASSERT_TRUE(r.write_refusal);
      // get_if returns null when the refusal holds the other type, so the assertion comes before
      // the source is read.
      const auto* unusable = std::get_if<cfg::ConfigUnusable>(&*r.write_refusal);
      ASSERT_NE(unusable, nullptr);
      EXPECT_EQ(unusable->source, cfg::ConfigUnusable::Source::Environment);
      ASSERT_TRUE(r.warning);
      EXPECT_TRUE(r.warning->starts_with("the VELTO__ environment variables could not be applied to your settings ("))
          << *r.warning;
      EXPECT_NE(r.warning->find("Velto is using the settings in " + path_.string() + " without them"), std::string::npos);
      EXPECT_FALSE(cfg::save_config(path_, r.config, r.write_refusal));
      // This event belongs to files that fail by themselves, and logging it here would blame the
      // file for the environment's values.
      EXPECT_FALSE(sink.contains("config load failed, falling back to defaults"));
    }
  }
  EXPECT_TRUE(backups(dir_).empty());
  EXPECT_EQ(read_all(path_), text);
  // A file that fails by itself still falls back, whatever the environment says.
  write_all(path_, "[1]");
  // The override is valid, but the file's root is an array. It is handled like any file with bad
  // content: one backup, and saves stay allowed.
  auto r = load({"VELTO__USER_NAME=Grace"});
  EXPECT_EQ(r.config, fallback());
  EXPECT_FALSE(r.write_refusal);
  EXPECT_EQ(backups(dir_).size(), 1u);
}

TEST_F(ConfigFileTest, AByteOrderMarkIsAcceptedAndAnInterruptedSaveIsCleared) {
  const std::string text = fixture("config-v28.json");
  // The three bytes are the UTF-8 byte order mark, which is not part of JSON and has to be passed
  // over before parsing.
  write_all(path_, "\xEF\xBB\xBF" + text);
  // Cut off in the middle of a key, as an interrupted save would leave it. It is removed and not
  // used: the name Ada below comes from config.json.
  write_all(dir_ / "config.json.tmp", "{\"version\":28,\"user_na");
  auto r = load();
  EXPECT_FALSE(r.warning) << *r.warning;
  EXPECT_EQ(r.config.user_name, "Ada");
  EXPECT_FALSE(fs::exists(dir_ / "config.json.tmp"));
  EXPECT_TRUE(backups(dir_).empty());
}
TEST_F(ConfigFileTest, EnvironmentOverlay) {
  write_all(path_, fixture("config-v28.json"));
  // The prefix ends in two underscores and its letter case does not matter, so VELTO_USER_NAME
  // with one changes nothing. A further double underscore steps into a nested record, as in
  // OWN_SERVER__MODEL. Values arrive as text: "false" does not read as a boolean and refuses
  // saves, while 7 for paste_combo is only a malformed field and does not.
  struct Case {
    cfg::Environment env;
    std::optional<std::string> user_name;
    bool refused;
  } cases[] = {
      {{"VELTO__USER_NAME=Grace"}, "Grace", false},
      {{"velto__user_name=grace"}, "grace", false},
      {{"VELTO_USER_NAME=Grace"}, "Ada", false},
      {{"OTHER=1", "VELTO__OWN_SERVER__MODEL=llama"}, "Ada", false},
      {{"VELTO__TELEMETRY_ENABLED=false"}, "Ada", true},
      {{"VELTO__PASTE_COMBO=7"}, "Ada", false},
      {{"VELTO__USER_NAME=\xff"}, "Ada", true},
  };
  for (const auto& c : cases) {
    auto r = load(c.env);
    // The last entry names the row, because the row with two variables puts the unrelated one
    // first.
    EXPECT_EQ(r.config.user_name, c.user_name) << c.env.back();
    EXPECT_EQ(r.write_refusal.has_value(), c.refused) << c.env.back();
  }
  // The table compares user_name only, so the nested override needs its own look at the record.
  EXPECT_EQ(load({"VELTO__OWN_SERVER__MODEL=llama"}).config.own_server->model, "llama");
  // The three loads from here on check that the warning names the actual cause: the field, the
  // variable, or the type that did not match.
  auto numeric = load({"VELTO__PASTE_COMBO=7"});
  EXPECT_NE(numeric.warning->find("malformed field(s) [paste_combo]"), std::string::npos);
  auto bad = load({"VELTO__USER_NAME=\xff"});
  EXPECT_NE(bad.warning->find("env variable \"VELTO__USER_NAME\" contains non-Unicode data"), std::string::npos)
      << *bad.warning;
  auto unread = load({"VELTO__TELEMETRY_ENABLED=false"});
  EXPECT_NE(unread.warning->find("invalid type: string \"false\", expected a boolean"), std::string::npos)
      << *unread.warning;
}

}  // namespace
