/*
 * Runs the settings state against a real config.json in a temporary folder, comparing the live
 * record, the file and the warning after each change. The cases cover a save that works, a save
 * that fails on disk, and sessions that refuse writes because the file is newer or unreadable.
 * What is at config.json when app_state_init runs decides whether a session refuses, so the order
 * of writing the file and loading it matters in each test.
 */
#include "velto_app_lib/settings/app_state.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
namespace cfg = velto_core::config;
namespace settings = velto_app_lib::settings;

class AppStateTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next line loads it.
  void write_config(std::string_view text) { std::ofstream(dir_ / "config.json") << text; }
  std::string read_config() {
    std::stringstream ss;
    ss << std::ifstream(dir_ / "config.json").rdbuf();
    return ss.str();
  }
  // Must stay declared before dir_, which is initialised from it.
  velto_base::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

// The live record, read under the settings lock.
cfg::AppConfig live_settings(settings::AppState& state) {
  velto_base::sync::LockGuard lock(state.settings_lock);
  return state.config;
}

// Sets the flag in memory only, past the write guard, so it also works in a session that refuses
// writes and leaves the file alone.
void set_first_dictation_pending(settings::AppState& state) {
  velto_base::sync::LockGuard lock(state.settings_lock);
  state.config.first_dictation_pending = true;
}

TEST_F(AppStateTest, ChangeIsSavedThenApplied) {
  // A number where the name belongs makes the load fall back with a warning but without a refusal,
  // so the change below may still replace the file.
  write_config("{\"version\":28,\"user_name\":7}");
  auto state = settings::app_state_init(dir_);
  ASSERT_TRUE(settings::config_warning_text(*state));  // the file fell back to defaults
  auto changed = settings::change_settings(*state, [](cfg::AppConfig& c) { c.user_name = "Ada"; });
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(live_settings(*state).user_name, "Ada");
  EXPECT_FALSE(settings::config_warning_text(*state)) << "a successful save clears the warning";
  // Loads the file afresh, which shows that the name reached the disk and not just the live
  // record.
  EXPECT_EQ(cfg::load_config(dir_ / "config.json", {}).config.user_name, "Ada");
}

TEST_F(AppStateTest, FailedSaveKeepsTheLiveRecord) {
  auto state = settings::app_state_init(dir_);
  EXPECT_FALSE(settings::config_warning_text(*state));
  // Made after the load on purpose: a folder already there at load time would make the session
  // refuse, and the save itself would never be tried.
  fs::create_directories(dir_ / "config.json" / "occupied");  // the rename cannot replace a folder
  auto changed = settings::change_settings(*state, [](cfg::AppConfig& c) { c.user_name = "Ada"; });
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().starts_with("could not write config: ")) << changed.error();
  EXPECT_FALSE(live_settings(*state).user_name);
}

TEST_F(AppStateTest, TheFirstDictationRowIsWrittenOffOnce) {
  auto state = settings::app_state_init(dir_);
  set_first_dictation_pending(*state);
  ASSERT_TRUE(settings::clear_first_dictation_row(*state));
  EXPECT_FALSE(live_settings(*state).first_dictation_pending);
  EXPECT_FALSE(cfg::load_config(dir_ / "config.json", {}).config.first_dictation_pending);
  // Already off: nothing is written again.
  fs::remove(dir_ / "config.json");
  // With the file gone, a save would create it again; success with no file shows that the early
  // return was taken.
  ASSERT_TRUE(settings::clear_first_dictation_row(*state));
  EXPECT_FALSE(fs::exists(dir_ / "config.json"));

  write_config("{\"version\":29}");
  auto refusing = settings::app_state_init(dir_);
  // The flag has to be on here, or the call would return success before it reached the refusal.
  set_first_dictation_pending(*refusing);
  auto cleared = settings::clear_first_dictation_row(*refusing);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), "Update Velto to change settings.");
  EXPECT_TRUE(live_settings(*refusing).first_dictation_pending);
}

TEST_F(AppStateTest, NewerFileRefusesEveryChange) {
  const std::string text = "{\"version\":29}";
  write_config(text);
  auto state = settings::app_state_init(dir_);
  ASSERT_TRUE(state->write_refusal);
  // Created before the change so that it is listening when the refusal is logged.
  velto_base::logging::CaptureSink sink;
  auto changed = settings::change_settings(*state, [](cfg::AppConfig& c) { c.user_name = "Ada"; });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), "Update Velto to change settings.");
  EXPECT_TRUE(sink.contains(
      "refused a settings write: this session loaded defaults because the on-disk config is from a newer build, and "
      "must not persist them over it"));
  // Calls the save directly, without the write guard, to show that it refuses by itself.
  EXPECT_EQ(settings::settings_persist(*state, live_settings(*state)).error(), "Update Velto to change settings.");
  EXPECT_EQ(read_config(), text);
  // Dismissing the warning needs no write, so it works although the session refuses changes.
  settings::dismiss_config_warning(*state);
  EXPECT_FALSE(settings::config_warning_text(*state));
}

// Settings that could not be read are not written over: every change is refused with a
// sentence that says why, and the warning stays.
TEST_F(AppStateTest, UnreadableSettingsRefuseEveryChange) {
  // A folder in place of the file makes the load fail as unreadable, and its content gives the
  // test something to find intact afterwards.
  fs::create_directories(dir_ / "config.json" / "kept");
  auto state = settings::app_state_init(dir_);
  ASSERT_TRUE(state->write_refusal);
  ASSERT_TRUE(settings::config_warning_text(*state));
  EXPECT_NE(settings::config_warning_text(*state)->find("could not be read (it is not a regular file)"),
            std::string::npos);
  velto_base::logging::CaptureSink sink;
  auto changed = settings::change_settings(*state, [](cfg::AppConfig& c) { c.user_name = "Ada"; });
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), settings::kUnreadableSettings);
  EXPECT_TRUE(sink.contains("refused a settings write: this session could not read the settings, and must not "
                            "persist its stand-ins over them"));
  EXPECT_EQ(settings::settings_persist(*state, live_settings(*state)).error(), settings::kUnreadableSettings);
  EXPECT_TRUE(fs::is_directory(dir_ / "config.json" / "kept"));
  // The refused save returns before the step that clears the warning, so the user can still read
  // why.
  EXPECT_TRUE(settings::config_warning_text(*state));
}

}  // namespace
