/*
 * Exercises the updater's record at three levels: as text, as a file, and as the state that a
 * check changes and the pages receive. The first tests call the reader and writer on paths in a
 * temporary folder. The later ones go through UpdaterRig's application, so that the lock, the file
 * mode and the emitted events take part, and the last one runs a check against an UpdateServer.
 * Versions are mostly chosen around a running 2.10.4, so that numeric ranking, text ranking and
 * unreadable texts give different results.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "velto_app_lib/updater/update_check.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_base/testing/read_file.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::updater {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given. The stream is a temporary, so the file is flushed and
// closed by the end of the statement and a reader called next sees all of it.
void put(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Raw bytes, so that a comparison also catches a stray newline or a changed escape. A file that
// cannot be opened gives an empty string.
std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(UpdaterState, ReadsWholeOrNotAtAll) {
  struct Case {
    const char* text;
    // True when one bad part must discard the whole record: in the first case the valid
    // last_check_error is lost along with the negative time.
    bool defaults;
  } cases[] = {
      {R"({"last_check_unix_secs":-5,"last_check_error":"x"})", true},
      {R"({"last_check_unix_secs":1.5})", true},
      {R"({"last_check_unix_secs":18446744073709551616})", true},
      {R"({"seen_notes_version":"1.0.0","seen_notes_version":"1.0.1"})", true},
      {R"({"seen_notes_version":"1.0.0"} {})", true},
      {R"({"reopen_whats_new":true})", true},
      {R"([1,2,3,4,5,6,7,8])", true},
      {"", true},
      {R"({"seen_notes_version":"1.0.0","other":[1]})", false},
  };
  // 18446744073709551616 is one more than 64 bits hold; a repeated key and text after the object
  // are refused as well. An unknown key such as `other` is skipped and the rest is kept.
  for (const auto& c : cases) {
    const auto s = updater_state_from_text(c.text);
    EXPECT_EQ(s == UpdaterState{}, c.defaults) << c.text;
  }
}

TEST(UpdaterState, AFileLargerThanAnyStateReadsAsAFreshOne) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "updater-state.json";
  // Trailing spaces are valid JSON, so the 65,536 bytes of padding leave the size as the sole
  // reason to refuse this text.
  put(path, R"({"seen_notes_version":"2.10.0"})" + std::string(64 << 10, ' '));
  EXPECT_EQ(read_updater_state(path), UpdaterState{});
}

TEST(UpdaterState, WritesOneCompactLineWithEveryKeyAndReadsItBack) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "nested" / "updater-state.json";
  // The stray key is dropped by the next write, as the exact comparison below shows.
  put(path, R"({"seen_notes_version":"2.10.0","stray":1})");
  auto s = read_updater_state(path);
  EXPECT_EQ(s.seen_notes_version, "2.10.0");
  // Covers both kinds of text: the quotes and the newline come out escaped, the é as it is.
  s.last_check_error = "a \"quoted\"\nline é";
  // The largest 64-bit value would lose digits if it passed through a double on the way.
  s.last_check_unix_secs = 18446744073709551615ull;
  ASSERT_TRUE(write_updater_state(path, s));
  EXPECT_EQ(contents(path),
            R"({"last_check_unix_secs":18446744073709551615,"last_check_error":"a \"quoted\"\nline é","available_version":null,)"
            R"("available_notes":null,"notified_version":null,"notified_at_unix_secs":null,"reopen_whats_new":null,)"
            R"("seen_notes_version":"2.10.0"})");
  EXPECT_EQ(read_updater_state(path), s);
  EXPECT_FALSE(fs::exists(dir.path() / "nested" / "updater-state.json.tmp"));
}

TEST(UpdaterState, AFailedRenameReachesTheCallerAndLeavesTheFileAsItWas) {
  velto_base::testing::TempDir dir;
  const auto path = dir.path() / "updater-state.json";
  fs::create_directories(path);  // a folder where the file goes: the rename fails
  UpdaterState s;
  s.notified_version = "1.0.0";
  EXPECT_FALSE(write_updater_state(path, s));
  // After a failed rename the new text stays behind in the temporary file; the next write must
  // cope with finding it there.
  EXPECT_TRUE(fs::exists(dir.path() / "updater-state.json.tmp"));
  fs::remove(path);
  ASSERT_TRUE(write_updater_state(path, s));
  EXPECT_EQ(read_updater_state(path), s);
}

// Like every file of the data folder, the user's alone; also when a temporary file of another
// mode was left behind.
TEST(UpdaterState, TheFileIsTheUsersAlone) {
  testing::UpdaterRig rig;
  fs::create_directories(rig.data_dir());
  // `+=` appends to the file name itself, where `/=` would add a path component.
  put(fs::path(rig.state_file()) += ".tmp", "left over");
  fs::permissions(fs::path(rig.state_file()) += ".tmp", fs::perms(0644));
  modify_updater_state(*rig.app, [](UpdaterState& s) { s.notified_version = "2.11.0"; });
  // The leftover's 0644 must not pass to the record through the rename.
  EXPECT_EQ(fs::status(rig.state_file()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(load_updater_state(*rig.app).notified_version, "2.11.0");
}

TEST(UpdaterState, ChangesWriteOnlyWhenTheyAlterSomething) {
  testing::UpdaterRig rig;
  // Clearing an empty record changes nothing, so not even a file appears.
  clear_available_update(*rig.app);
  EXPECT_FALSE(fs::exists(rig.state_file()));
  modify_updater_state(*rig.app, [](UpdaterState& s) { note_release_notes_seen(s, "2.10.0"); });
  // As text 2.9.0 sorts after 2.10.0; as numbers it is older, so it must be ignored.
  modify_updater_state(*rig.app, [](UpdaterState& s) { note_release_notes_seen(s, "2.9.0"); });
  // The leading v makes the text unreadable as a version, so its higher number does not count.
  modify_updater_state(*rig.app, [](UpdaterState& s) { note_release_notes_seen(s, "v2.12.0"); });
  EXPECT_EQ(load_updater_state(*rig.app).seen_notes_version, "2.10.0");
  modify_updater_state(*rig.app, [](UpdaterState& s) { note_release_notes_seen(s, "2.11.0"); });
  EXPECT_EQ(load_updater_state(*rig.app).seen_notes_version, "2.11.0");
}

TEST(UpdateStatus, AFailedCheckKeepsTheOfferAndTheStatusShowsItWithItsFixes) {
  UpdaterState s;
  apply_check_outcome(s, CheckOutcome{CheckKind::Available, RemoteRelease{"2.11.4", R"({"version":"2.10.4","headline":"h",
    "features":[],"fixes":{"2.11.4":["fixed"],"2.10.4":["old"]}})", "", ""}, {}}, 100);
  // A failed check replaces the time and the error but leaves the offer from the check before.
  apply_check_outcome(s, CheckOutcome{CheckKind::Failed, std::nullopt, "offline"}, 200);
  EXPECT_EQ(s.last_check_unix_secs, 200u);
  const auto running = *parse_semantic_version("2.10.4");
  const auto status = updater_status_record(s, running, std::string(kInstallWaits));
  // The notes describe a version that is not newer: they go, the fixes stay.
  EXPECT_EQ(velto_base::json::to_text(status).value(),
            R"({"lastCheckUnixSecs":200,"lastCheckError":"offline","availableVersion":"2.11.4","availableLabel":"2.11.4",)"
            R"("availableNotes":null,"availableFixes":["fixed"],"platformSupportsInstall":true,)"
            R"("releasePageUrl":")" + release_page_url() + R"(","installWaits":"Velto can install after this meeting.","updateService":false})");
  // A default outcome stands for a check that found nothing newer: it withdraws the offer and
  // clears the earlier error.
  apply_check_outcome(s, CheckOutcome{}, 300);
  EXPECT_EQ(s.available_version, std::nullopt);
  EXPECT_EQ(s.last_check_error, std::nullopt);
  // In turn: the running version itself, a text that does not parse, and the running version with
  // build metadata, which never ranks.
  for (const char* offered : {"2.10.4", "v2.11.0", "2.10.4+build.5"}) {
    UpdaterState t;
    t.available_version = offered;
    EXPECT_FALSE(available_update(t, running)) << offered;
  }
  UpdaterState t;
  t.available_version = "3.0.0";
  EXPECT_EQ(available_update(t, running)->label, "3.0");
}

TEST(UpdateCheck, AskesTheServiceWithTheFilledTemplateAndRecordsTheOutcome) {
  testing::UpdateServer server;
  testing::UpdaterRig rig;
  auto settings = updater_settings(*rig.app);
  settings.endpoint_templates = {server.endpoint_template()};
  server.offer("2.11.0", "pkg", "sig");
  auto out = run_update_check(*rig.app, settings);
  EXPECT_EQ(out.outcome.kind, CheckKind::Available);
  EXPECT_EQ(out.available_label, "2.11");
  {
    // The server shares its fields with the test, so they are read and set under its mutex.
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.last_check_query, "/stable/latest.json?target=linux&arch=x86_64&from=2.10.4");
  }
  EXPECT_EQ(load_updater_state(*rig.app).available_version, "2.11.0");
  auto status = rig.events("updater-status-changed");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_NE(status[0].second.find(R"("availableVersion":"2.11.0")"), std::string::npos);
  // The first 62 characters end inside `null`: an offer without notes sends the key as null and
  // does not leave it out.
  EXPECT_EQ(velto_base::json::to_text(out).value().substr(0, 62), R"({"outcome":{"status":"available","version":"2.11.0","notes":nu)");

  // A template that is no URL leaves no endpoint; plain HTTP elsewhere than this machine is refused.
  settings.endpoint_templates = {"not a url"};
  EXPECT_EQ(check_update_endpoint(settings).error, kNoEndpoints);
  settings.endpoint_templates = {"http://example.com/stable/latest.json"};
  EXPECT_EQ(check_update_endpoint(settings).error, kNotSecure);
  {
    std::lock_guard lock(server.mutex);
    server.answer = R"({"version":"2.11.0"})";
  }
  settings.endpoint_templates = {server.endpoint_template()};
  // A version alone does not make a valid answer.
  EXPECT_EQ(check_update_endpoint(settings).error, kNoValidAnswer);
}

}  // namespace
}  // namespace velto_app_lib::updater
