/*
 * Runs the updater's install, switch, restart and sweep on real folders and small shell-script
 * programs, and checks what is left on disk afterwards. A rig offers a signed zip from a test
 * server and installs it with a plan whose restart is a counter, so the test process keeps
 * running. The failure table changes one thing in that good setup per case and then checks that
 * the old program is untouched. Tests of the restart call start_new_version themselves after an
 * install, because the counter starts nothing. Flags on the server are set under its mutex, since
 * requests are served while the test goes on.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_app_lib/updater/update_install.hpp"
#include "velto_app_lib/updater/update_restart.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::updater {
namespace {

namespace fs = std::filesystem;
using testing::ZipEntry;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a comparison
// with non-empty text fails for a missing file too.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The notes name 2.11.0, newer than the running 2.10.4, which is what lets an install record a
// What's new view to reopen.
constexpr const char* kNotes = R"({"version":"2.11.0","headline":"New","features":[]})";

// The restart callback captures this, so a rig has to stay where it was built: a copy or a move
// would leave the counter pointing at the old object.
struct InstallRig {
  testing::UpdateServer server;
  testing::UpdaterRig rig;
  testing::TestSigner signer;
  UpdaterSettings settings;
  InstallPlan plan;
  int restarts = 0;
  std::string package = program_package("echo the new version");

  // The plan is dereferenced without a check, which relies on a fresh updater rig having a marked
  // program folder. Tests that need another limit or an unmarked folder change it after this
  // point.
  InstallRig() {
    settings = updater_settings(*rig.app);
    settings.endpoint_templates = {server.endpoint_template()};
    settings.public_key = signer.public_key_base64();
    plan = *install_plan(*rig.app);
    plan.restart = [this] { ++restarts; };
  }
  // A release's program: it answers --version, as the install's self-test asks, then runs `body`.
  static std::string program_script(const std::string& body, const std::string& version = "2.11.0") {
    // The --version branch exits before the body is reached, so the body has no say in the
    // self-test. With the body "exit 3" the install still succeeds, and status 3 appears when the
    // program is really started.
    return fmt::format("#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'velto-app {} (test)'; exit 0; fi\n{}\n", version, body);
  }
  // A package as a release carries it: the program, a library, and the folder's mark.
  static std::string program_package(const std::string& body, const std::string& version = "2.11.0") {
    // The program needs mode 0755 in the archive, as the unpacked file is executed. The name
    // ending in a slash is a folder entry and has no content.
    return testing::make_zip({{"velto_app", program_script(body, version), 0755},
                              {"lib/", ""},
                              {"lib/libvoice.so", "voice"},
                              {std::string(kProgramMarkFile), program_mark_text()}});
  }
  // The version here goes into the signed comment alone. It is separate from the version offered
  // and from the one the program prints, so a test can make any one of the three disagree.
  std::string sign(std::string_view bytes, std::string_view version = "2.11.0") const {
    return signer.sign(bytes, "timestamp:1767225600\tfile:velto.zip\tversion:" + std::string(version));
  }
  // The signature is passed in, not computed from the bytes, so that a case can offer bytes that
  // differ from those signed.
  void offer(const std::string& bytes, const std::string& signature, const std::string& version = "2.11.0") {
    server.offer(version, bytes, signature, std::string(kNotes));
  }
  std::expected<void, std::string> install() { return download_and_install_update(*rig.app, settings, plan); }
  // Nothing of the new version arrived and nothing was left behind.
  void expect_running_version_kept() {
    // The listing at the end covers the folder's siblings: an unpacked new version, a waiting
    // previous one or a trial mark would each show up as a name other than "velto".
    EXPECT_EQ(file_text(rig.program_dir() / "velto_app"), "the running version");
    EXPECT_EQ(restarts, 0);
    EXPECT_EQ(load_updater_state(*rig.app).reopen_whats_new, std::nullopt);
    for (const auto& e : fs::directory_iterator(rig.program_dir().parent_path())) {
      EXPECT_EQ(e.path().filename(), "velto") << "left behind: " << e.path();
    }
  }
};

TEST(UpdateInstall, AVerifiedPackageReplacesTheProgramFolderAndRestarts) {
  InstallRig r;
  r.offer(r.package, r.sign(r.package));
  // Set beforehand so that finding it empty after the install proves it was cleared, not that it
  // was never there.
  modify_updater_state(*r.rig.app, [](UpdaterState& s) { s.available_version = "2.11.0"; });
  ASSERT_TRUE(r.install());
  EXPECT_EQ(r.restarts, 1);
  EXPECT_EQ(file_text(r.rig.program_dir() / "velto_app"), InstallRig::program_script("echo the new version"));
  EXPECT_EQ(file_text(r.rig.program_dir() / "lib" / "libvoice.so"), "voice");
  struct stat st{};
  ASSERT_EQ(::stat((r.rig.program_dir() / "velto_app").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: 0755 carried over
  // from the archive, then 0700 for the download folder.
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(::stat((r.rig.data_dir() / "updates").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(r.rig.data_dir() / "updates"));
  const auto state = load_updater_state(*r.rig.app);
  EXPECT_EQ(state.reopen_whats_new, "2.11.0");
  EXPECT_EQ(state.available_version, std::nullopt);
  const auto progress = r.rig.events("update-download-progress");
  ASSERT_FALSE(progress.empty());
  const auto size = std::to_string(r.package.size());
  // The last event has to report the full size as both numbers, so progress ends at the total and
  // not at some earlier chunk.
  EXPECT_EQ(progress.back().second, R"({"downloadedBytes":)" + size + R"(,"totalBytes":)" + size + "}");
  // The previous version waits beside until the new one has started, which is on trial till
  // then; nothing else is there.
  EXPECT_EQ(file_text(previous_version_folder(r.rig.program_dir()) / "velto_app"), "the running version");
  EXPECT_TRUE(fs::exists(trial_mark_path(r.rig.program_dir())));
  for (const auto& e : fs::directory_iterator(r.rig.program_dir().parent_path())) {
    EXPECT_TRUE(e.path().filename() == "velto" || e.path().filename() == ".velto.previous" ||
                e.path().filename() == ".velto.trial")
        << e.path();
  }
}

// Each case gets a rig of its own, and its error text is looked for as a part of the message. The
// text matters as much as the failure: it shows that the intended check refused the package and
// not an earlier or later one.
TEST(UpdateInstall, EveryFailureLeavesTheRunningVersion) {
  struct Case {
    const char* name;
    std::function<void(InstallRig&)> arrange;
    const char* error;
  } cases[] = {
      {"signed with another key",
       [](InstallRig& r) { r.offer(r.package, testing::TestSigner(9).sign(r.package, "version:2.11.0")); },
       "another key"},
      {"changed after signing",
       [](InstallRig& r) {
         // Flips one bit in the middle and keeps the length, so the signature check has to notice
         // it by content, not by size.
         std::string changed = r.package;
         changed[changed.size() / 2] ^= 1;
         r.offer(changed, r.sign(r.package));
       },
       "does not match its content"},
      {"signed for an older version", [](InstallRig& r) { r.offer(r.package, r.sign(r.package, "2.9.0")); },
       "not signed for version 2.11.0"},
      {"truncated",
       [](InstallRig& r) {
         r.offer(r.package, r.sign(r.package));
         std::lock_guard lock(r.server.mutex);
         r.server.drop_half = true;
       },
       "update download"},
      {"oversized",
       [](InstallRig& r) {
         r.offer(r.package, r.sign(r.package));
         // The package is far longer than 64 bytes, so the cap is passed although the signature is
         // good.
         r.plan.max_bytes = 64;
       },
       "larger than the 64 bytes"},
      {"an older version on offer", [](InstallRig& r) { r.offer(r.package, r.sign(r.package, "2.9.0"), "2.9.0"); },
       "no update is available to install"},
      {"the same release with other build metadata",
       [](InstallRig& r) { r.offer(r.package, r.sign(r.package, "2.10.4+b7"), "2.10.4+b7"); }, "no update is available to install"},
      {"a package without the folder's mark",
       [](InstallRig& r) {
         // The program is just "x", which would fail the self-test as well. Getting the mark's
         // error shows that the mark is looked at first.
         const auto pkg = testing::make_zip({{"velto_app", "x", 0755}});
         r.offer(pkg, r.sign(pkg));
       },
       "does not carry the program folder's mark"},
      {"a package without the program",
       [](InstallRig& r) {
         const auto pkg = testing::make_zip({{"other", "x"}, {std::string(kProgramMarkFile), program_mark_text()}});
         r.offer(pkg, r.sign(pkg));
       },
       "does not hold the program velto_app"},
      {"a package reaching outside its folder",
       [](InstallRig& r) {
         // From a new folder beside the program's, this name would land in "install/escaped",
         // which the loop below looks for. The package has no mark either, so the refusal has to
         // come while unpacking.
         const auto pkg = testing::make_zip({{"velto_app", "x", 0755}, {"../escaped", "x"}});
         r.offer(pkg, r.sign(pkg));
       },
       "outside its folder"},
      {"a package with a link",
       [](InstallRig& r) {
         // S_IFLNK in the entry's mode makes it a symbolic link, and its content is then the
         // link's target.
         const auto pkg = testing::make_zip({{"velto_app", "x", 0755}, {"link", "/etc/passwd", S_IFLNK | 0777}});
         r.offer(pkg, r.sign(pkg));
       },
       "other than files and folders"},
      {"a program that cannot run here",
       [](InstallRig& r) {
         // The literal is split because E is a hex digit: written in one piece, the escape would
         // read on past 7f. The bytes start like an ELF file but have no valid header, so the
         // system refuses to execute them.
         const auto pkg = testing::make_zip({{"velto_app", "\x7f" "ELF not really", 0755},
                                             {std::string(kProgramMarkFile), program_mark_text()}});
         r.offer(pkg, r.sign(pkg));
       },
       "does not run on this machine"},
      {"a program that fails its --version",
       [](InstallRig& r) {
         // Unlike the case above, this program does start. It is refused for its exit status,
         // before any version text is compared.
         const auto pkg = testing::make_zip({{"velto_app", "#!/bin/sh\nexit 127\n", 0755},
                                             {std::string(kProgramMarkFile), program_mark_text()}});
         r.offer(pkg, r.sign(pkg));
       },
       "--version exited with status 127"},
      {"a program of another version than signed",
       [](InstallRig& r) {
         // The signed comment says 2.11.0 while the program prints 2.9.0, so the signature and its
         // version check pass and the self-test has to catch the mismatch.
         const auto pkg = InstallRig::program_package("exit 0", "2.9.0");
         r.offer(pkg, r.sign(pkg));
       },
       "not version 2.11.0"},
      {"a meeting in progress",
       [](InstallRig& r) {
         r.offer(r.package, r.sign(r.package));
         // The package on offer is good, so the running meeting is the sole reason for the
         // refusal.
         r.rig.app->process().meeting_session_active = 1;
       },
       "Velto can install after this meeting."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstallRig r;
    c.arrange(r);
    auto result = r.install();
    ASSERT_FALSE(result);
    // A message that lacks the text is printed whole, so a case refused for another reason can be
    // told from the output.
    EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
    r.expect_running_version_kept();
    EXPECT_FALSE(fs::exists(r.rig.dir.path() / "install" / "escaped"));
  }
}

// The server holds back the package, which keeps the first install in mid-download for as long as
// the test needs.
TEST(UpdateInstall, ASecondInstallIsRefusedWhileOneRuns) {
  InstallRig r;
  r.offer(r.package, r.sign(r.package));
  {
    std::lock_guard lock(r.server.mutex);
    r.server.hold_package = true;
  }
  std::expected<void, std::string> first;
  std::thread t([&] { first = r.install(); });
  // Once the package request has arrived, the first install has its turn. Calling the second
  // earlier could let it win that turn instead.
  ASSERT_TRUE(velto_base::testing::eventually([&] { return r.server.package_requests.load() == 1; }));
  auto second = r.install();
  {
    std::lock_guard lock(r.server.mutex);
    r.server.hold_package = false;
  }
  // The held response has to be let go before the join, or the first install would not finish and
  // the join would wait for it.
  r.server.released.notify_all();
  t.join();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), kInstallRunning);
  EXPECT_TRUE(first);
  EXPECT_EQ(r.restarts, 1);
  // One request in all: the refused install did not fetch the package.
  EXPECT_EQ(r.server.package_requests.load(), 1);
  // The turn is given back: a later install may run.
  auto third = r.install();
  // The folder has been replaced by now, so the test leaves open whether a third install succeeds
  // and excludes just the refusal for a running one.
  EXPECT_TRUE(third || third.error() != kInstallRunning);
}

// The start sweeps an earlier update's leftovers in the background; an install asked for
// meanwhile waits for the sweep instead of being told another install runs.
TEST(UpdateInstall, AnInstallAskedForDuringTheSweepOfLeftoversWaitsForIt) {
  InstallRig r;
  r.offer(r.package, r.sign(r.package));
  velto_base::sync::UniqueLock sweep(r.rig.app->process().update_folders);  // the sweep under way
  std::expected<void, std::string> result;
  std::thread t([&] { result = r.install(); });
  // The check request gets through while the lock is held, so the install asks for the lock after
  // it has checked for an update. Releasing the lock then lets it go on to the switch.
  ASSERT_TRUE(velto_base::testing::eventually([&] { return r.server.check_requests.load() == 1; }));
  sweep.unlock();
  t.join();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(r.restarts, 1);
}

// A program kept among other programs (~/.local/bin) is not in a folder of its own: nothing there
// is ever replaced, and nothing is fetched that could not be installed.
TEST(UpdateInstall, AFolderWithoutTheMarkIsNeverReplaced) {
  InstallRig r;
  r.offer(r.package, r.sign(r.package));
  // The rig's own plan was made in its constructor, before the mark goes. That makes it a stale
  // plan, and the install below has to look at the folder again.
  fs::remove(r.rig.program_dir() / std::string(kProgramMarkFile));
  std::ofstream(r.rig.program_dir() / "another-program") << "someone else's";
  auto plan = install_plan(*r.rig.app);
  ASSERT_FALSE(plan);
  EXPECT_NE(plan.error().find("is not a folder of Velto's own"), std::string::npos) << plan.error();
  auto result = r.install();  // the plan made while the mark was there
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), plan.error());
  // No request at all, not even the update check: the folder is judged before the network is used.
  EXPECT_EQ(r.server.check_requests.load(), 0);
  EXPECT_EQ(r.server.package_requests.load(), 0);
  // Nor does the switch itself take an unmarked folder's place.
  const fs::path fresh = r.rig.dir.path() / "fresh";
  // The fresh folder gets a proper mark, which leaves the missing mark of the current one as the
  // reason for the switch to fail.
  fs::create_directories(fresh);
  std::ofstream(fresh / std::string(kProgramMarkFile)) << program_mark_text();
  EXPECT_FALSE(switch_program_folder(fresh, r.rig.program_dir()));
  EXPECT_EQ(file_text(r.rig.program_dir() / "another-program"), "someone else's");
  r.expect_running_version_kept();
}

// The way back: a signed release whose program ends at once, before it says it started, is
// taken out again and the previous version is back at the program's path.
TEST(UpdateInstall, ANewVersionThatEndsAtOnceGivesWayToThePreviousOne) {
  InstallRig r;
  const auto pkg = InstallRig::program_package("exit 3");
  r.offer(pkg, r.sign(pkg));
  ASSERT_TRUE(r.install());
  EXPECT_EQ(r.restarts, 1);
  const fs::path program = r.rig.program_dir() / "velto_app";
  // The second argument is the argument list for the new program, its own name first.
  const auto restarted = start_new_version(program, {"velto_app", "--background"});
  EXPECT_EQ(restarted.outcome, RestartOutcome::WentBack) << restarted.detail;
  EXPECT_NE(restarted.detail.find("exited with status 3"), std::string::npos) << restarted.detail;
  EXPECT_EQ(file_text(program), "the running version");
  // The lib folder comes with the new package and was not in the old version, so its absence shows
  // that the folder was put back whole, not just the program file.
  EXPECT_FALSE(fs::exists(r.rig.program_dir() / "lib"));
  for (const auto& e : fs::directory_iterator(r.rig.program_dir().parent_path())) {
    EXPECT_EQ(e.path().filename(), "velto") << "left behind: " << e.path();
  }
}

// A new version that says it started stays, and the previous one goes then.
TEST(UpdateInstall, ANewVersionThatSaysItStartedStays) {
  InstallRig r;
  velto_base::testing::TempDir out;
  // The script stores its arguments, then writes "started" and a newline to the descriptor whose
  // number is in the environment variable. The doubled backslash leaves the newline escape for the
  // shell's printf.
  const auto body = fmt::format("echo \"$@\" > {}/args\nprintf 'started\\n' >&\"${}\"", out.path().string(), kStartedFdVariable);
  const auto pkg = InstallRig::program_package(body);
  const auto script = InstallRig::program_script(body);
  r.offer(pkg, r.sign(pkg));
  ASSERT_TRUE(r.install());
  const fs::path program = r.rig.program_dir() / "velto_app";
  const auto restarted = start_new_version(program, {"velto_app", "--background"});
  EXPECT_EQ(restarted.outcome, RestartOutcome::Started) << restarted.detail;
  EXPECT_EQ(file_text(program), script);
  EXPECT_FALSE(fs::exists(previous_version_folder(r.rig.program_dir())));
  // Written before it said so: it started with the arguments of the run it followed.
  EXPECT_EQ(file_text(out.path() / "args"), "--background\n");
}

// A socket pair stands in for the launcher: the signal gets one end through the environment and
// the test reads the other.
TEST(UpdateInstall, TheNewVersionSaysItStartedOnceOnTheSocketItWasGiven) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ::setenv(kStartedFdVariable, std::to_string(fds[1]).c_str(), 1);
  auto signal = StartedSignal::from_environment();
  EXPECT_TRUE(signal.on_trial());
  EXPECT_EQ(std::getenv(kStartedFdVariable), nullptr);  // no process started later inherits it
  signal.say_started();
  signal.say_started();
  EXPECT_FALSE(signal.on_trial());
  char buf[32] = {};
  // "started" and its newline are 8 bytes. The buffer has room for 32, so a second message would
  // make this 16. The zeroed rest of the buffer ends the string for the comparison below.
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 8);
  EXPECT_STREQ(buf, "started\n");
  ::close(fds[0]);
  // A stray variable naming something else is no trial, and nothing is written to it.
  velto_base::testing::TempDir dir;
  const int file = ::open((dir.path() / "f").c_str(), O_CREAT | O_WRONLY, 0600);
  // The three strays are an open plain file, standard output, and text that is not a number.
  for (const std::string& stray : {std::to_string(file), std::string("1"), std::string("x")}) {
    ::setenv(kStartedFdVariable, stray.c_str(), 1);
    auto none = StartedSignal::from_environment();
    EXPECT_FALSE(none.on_trial()) << stray;
    none.say_started();
  }
  ::close(file);
  EXPECT_EQ(fs::file_size(dir.path() / "f"), 0u);
  // The variable is taken out of the environment even when its value is refused.
  EXPECT_EQ(std::getenv(kStartedFdVariable), nullptr);
}

// After a crash in the middle of an update: the partial download and a half-unpacked version go
// at the next start, and so does a previous version no new one is on trial for. Nothing else
// beside the program's folder is touched.
TEST(UpdateInstall, WhatAnInterruptedUpdateLeftIsSweptAtTheNextStart) {
  // The expected outcome follows from two facts: whether the folder is marked and whether a new
  // version is on trial. The previous version goes only when the folder is marked and there is no
  // trial.
  struct Case {
    const char* name;
    bool marked;
    bool on_trial;
    bool previous_stays;
  } cases[] = {
      {"a marked folder", true, false, false},
      {"a new version on trial", true, true, true},
      {"a folder that is not the program's own", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::UpdaterRig rig;
    const fs::path beside = rig.program_dir().parent_path();
    if (!c.marked) fs::remove(rig.program_dir() / std::string(kProgramMarkFile));
    fs::create_directories(rig.data_dir() / "updates");
    std::ofstream(rig.data_dir() / "updates" / "update.part") << "half a package";
    // Of these, the first two belong to the updater. The others are near misses: eight characters
    // after "new-" instead of six, an unrelated name, and the same pattern for another program's
    // folder. Each holds a subfolder and a file, so a sweep has to remove whole trees.
    for (const char* name : {".velto.new-a1B2c3", ".velto.previous", ".velto.new-toolong1", "other", ".other.new-a1B2c3"}) {
      fs::create_directories(beside / name / "lib");
      std::ofstream(beside / name / "velto_app") << name;
    }
    rig.app->process().update_on_trial.store(c.on_trial);
    sweep_update_leftovers(*rig.app);
    // The partial download goes in all three cases, as it lies in the program's data folder and
    // does not depend on the mark.
    EXPECT_FALSE(fs::exists(rig.data_dir() / "updates" / "update.part"));
    // Not equal, because a marked folder means the unpacked version must be gone, and an unmarked
    // one means it must still be there.
    EXPECT_NE(fs::exists(beside / ".velto.new-a1B2c3"), c.marked);
    EXPECT_EQ(fs::exists(beside / ".velto.previous"), c.previous_stays);
    for (const char* kept : {".velto.new-toolong1", "other", ".other.new-a1B2c3"}) EXPECT_TRUE(fs::exists(beside / kept)) << kept;
    EXPECT_EQ(file_text(rig.program_dir() / "velto_app"), "the running version");
  }
}

// The mark the install rules write is the one the updater looks for.
TEST(UpdateInstall, TheInstallWritesTheMarkTheUpdaterLooksFor) {
  // The first check asks whether the updater would accept the installed file, the second whether
  // it is the exact text that the test packages carry.
  EXPECT_TRUE(reads_as_program_mark(file_text(VELTO_INSTALLED_MARK))) << file_text(VELTO_INSTALLED_MARK);
  EXPECT_EQ(file_text(VELTO_INSTALLED_MARK), program_mark_text());
}

TEST(UpdateInstall, TheReopenVersionNeedsNotesNewerThanTheRunningVersion) {
  const auto running = *parse_semantic_version("2.10.4");
  EXPECT_EQ(whats_new_reopen_version("2.11.0", std::nullopt, running), std::nullopt);
  // The update is newer here, but its notes describe the running 2.10.4, so there is nothing new
  // to show and no version is returned.
  EXPECT_EQ(whats_new_reopen_version("2.11.0", R"({"version":"2.10.4","headline":"h","features":[]})", running), std::nullopt);
  EXPECT_EQ(whats_new_reopen_version("2.11.0", kNotes, running), "2.11.0");
}

}  // namespace
}  // namespace velto_app_lib::updater
