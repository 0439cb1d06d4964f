#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_app_lib/updater/update_install.hpp"
#include "velto_app_lib/updater/update_restart.hpp"
#include "velto_app_lib/updater/update_trial.hpp"
#include "velto_base/files/read_whole.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/temp_dir.hpp"

extern char** environ;

namespace velto_app_lib::updater {
namespace {

namespace fs = std::filesystem;

// A program folder switched to a new version, as an install leaves it: the previous version (a
// script that notes that it ran, with its arguments) waits beside, and the trial mark is there.
struct SwitchedFolder {
  velto_base::testing::TempDir dir;
  fs::path program_dir = dir.path() / "install" / "velto";
  fs::path program = program_dir / "velto_app";
  fs::path previous_ran = dir.path() / "previous-ran";

  // The new version is the trial program, or the script given.
  explicit SwitchedFolder(const std::string& new_script = {}) {
    fs::create_directories(program_dir);
    std::ofstream(program_dir / std::string(kProgramMarkFile)) << program_mark_text();
    write_program(program, fmt::format("#!/bin/sh\necho \"$@\" > {}\n", previous_ran.string()));
    const fs::path fresh = dir.path() / "install" / ".velto.new-abcdef";
    fs::create_directories(fresh);
    std::ofstream(fresh / std::string(kProgramMarkFile)) << program_mark_text();
    if (new_script.empty()) {
      fs::copy_file(VELTO_UPDATE_TRIAL_PROGRAM, fresh / "velto_app");
    } else {
      write_program(fresh / "velto_app", new_script);
    }
    EXPECT_TRUE(switch_program_folder(fresh, program_dir));
  }
  static void write_program(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_all);
  }
  bool previous_is_back() const {
    auto text = velto_base::files::read_whole_file(program, 4096);
    return text && text->starts_with("#!/bin/sh\necho");
  }
  // The previous version is back, nothing of the trial is left beside it, and it was started.
  void expect_went_back(const std::string& with_args) const {
    EXPECT_TRUE(previous_is_back());
    EXPECT_FALSE(fs::exists(previous_version_folder(program_dir)));
    EXPECT_FALSE(fs::exists(trial_mark_path(program_dir)));
    ASSERT_TRUE(velto_base::testing::eventually([&] { return fs::exists(previous_ran) && fs::file_size(previous_ran) > 0; }));
    EXPECT_EQ(*velto_base::files::read_whole_file(previous_ran, 4096), with_args + "\n");
  }
  // A start of the program as a user makes it: nobody waits for it.
  pid_t start(const std::vector<std::string>& args) const {
    std::vector<std::string> text{"velto_app"};
    text.insert(text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  static int wait(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
  }
  // The start recorded itself and has let go of the mark's lock.
  bool attempt_recorded() const {
    auto text = velto_base::files::read_whole_file(trial_mark_path(program_dir), 4096);
    if (!text || text->find("\"pid\"") == std::string::npos) return false;
    const int fd = ::open(trial_mark_path(program_dir).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }
};

// The process that installed the update is gone (killed between the switch and "started"): the
// new version, started by the user, goes back by itself.
TEST(UpdateTrial, WithTheOldProcessGoneANewVersionThatDoesNotStartGoesBack) {
  {
    SCOPED_TRACE("it ends before it finishes starting: the next start goes back");
    SwitchedFolder f;
    SwitchedFolder::wait(f.start({"exit", "60"}));
    EXPECT_TRUE(f.attempt_recorded());
    EXPECT_FALSE(f.previous_is_back());
    SwitchedFolder::wait(f.start({"start", "60"}));
    f.expect_went_back("start 60");
  }
  {
    SCOPED_TRACE("it hangs in its start-up: its own watch goes back and starts the previous one");
    SwitchedFolder f;
    const pid_t hung = f.start({"hang", "1"});
    SwitchedFolder::wait(hung);
    f.expect_went_back("hang 1");
  }
  {
    SCOPED_TRACE("it hangs whole: the next start past its limit ends it and goes back");
    SwitchedFolder f;
    const pid_t hung = f.start({"hang", "60"});
    ASSERT_TRUE(velto_base::testing::eventually([&] { return f.attempt_recorded(); }));
    ::kill(hung, SIGSTOP);
    // A limit of 0: the earlier start is past it at once.
    SwitchedFolder::wait(f.start({"start", "0"}));
    const int status = SwitchedFolder::wait(hung);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    f.expect_went_back("start 0");
  }
}

TEST(UpdateTrial, ANewVersionThatFinishesStartingStaysAndAStartWithinTheLimitHandsOver) {
  SwitchedFolder f;
  const pid_t first = f.start({"hang", "60"});
  ASSERT_TRUE(velto_base::testing::eventually([&] { return f.attempt_recorded(); }));
  // Still within its limit: a second start leaves it be, and the program stays the new version.
  SwitchedFolder::wait(f.start({"start", "60"}));
  EXPECT_FALSE(f.previous_is_back());
  EXPECT_TRUE(fs::exists(previous_version_folder(f.program_dir)));
  ::kill(first, SIGKILL);
  SwitchedFolder::wait(first);

  SwitchedFolder g;
  const auto restarted = start_new_version(g.program, {"velto_app", "start", "60"}, std::chrono::seconds(60));
  EXPECT_EQ(restarted.outcome, RestartOutcome::Started) << restarted.detail;
  EXPECT_FALSE(g.previous_is_back());
  EXPECT_FALSE(fs::exists(previous_version_folder(g.program_dir)));
  EXPECT_FALSE(fs::exists(trial_mark_path(g.program_dir)));
  // Its later starts are plain starts.
  EXPECT_EQ(SwitchedFolder::wait(g.start({"exit", "60"})), 1 << 8);
  EXPECT_FALSE(g.previous_is_back());
}

// A mark that does not read (cut short, or not JSON) counts as one no start has recorded itself
// in: the next start is the trial, and it stays once it has finished starting.
TEST(UpdateTrial, ADamagedMarkIsATrialNotYetStarted) {
  for (const char* damaged : {"{\"attempt\":{\"pid\":12", "not a mark", "{\"attempt\":{\"pid\":\"12\"}}"}) {
    SCOPED_TRACE(damaged);
    EXPECT_EQ(trial_attempt_from_text(damaged), std::nullopt);
    SwitchedFolder f;
    std::ofstream(trial_mark_path(f.program_dir), std::ios::trunc) << damaged;
    EXPECT_EQ(SwitchedFolder::wait(f.start({"start", "60"})), 0);
    EXPECT_FALSE(f.previous_is_back());
    EXPECT_FALSE(fs::exists(trial_mark_path(f.program_dir)));
    EXPECT_FALSE(fs::exists(previous_version_folder(f.program_dir)));
  }
}

// The old process waits a bounded time: a new version that hangs is ended and the previous one
// put back for the old process to start, or goes back by itself and starts it.
TEST(UpdateTrial, ANewVersionThatHangsGivesWayToThePreviousOne) {
  {
    SCOPED_TRACE("a new version that keeps no watch of its own");
    SwitchedFolder f("#!/bin/sh\nexec sleep 600\n");
    const auto restarted = start_new_version(f.program, {"velto_app", "--background"}, std::chrono::seconds(1));
    EXPECT_EQ(restarted.outcome, RestartOutcome::WentBack) << restarted.detail;
    EXPECT_NE(restarted.detail.find("said nothing within 1 s"), std::string::npos) << restarted.detail;
    EXPECT_TRUE(f.previous_is_back());
    EXPECT_FALSE(fs::exists(previous_version_folder(f.program_dir)));
    EXPECT_FALSE(fs::exists(trial_mark_path(f.program_dir)));
  }
  {
    SCOPED_TRACE("a new version whose watch goes back");
    SwitchedFolder f;
    const auto restarted = start_new_version(f.program, {"velto_app", "hang", "1"}, std::chrono::seconds(60));
    EXPECT_EQ(restarted.outcome, RestartOutcome::WentBackByItself) << restarted.detail;
    f.expect_went_back("hang 1");
  }
}

TEST(UpdateTrial, TheSelfTestRefusesAProgramThatDoesNotAnswer) {
  velto_base::testing::TempDir dir;
  struct Case {
    const char* name;
    const char* script;
    const char* error;  // empty: passes
  } cases[] = {
      {"answers its version", "#!/bin/sh\necho 'velto-app 2.11.0 (abc1234, 2026-12-01)'\n", ""},
      {"a later pre-release is another version", "#!/bin/sh\necho 'velto-app 2.11.0-rc.1'\n", "not version 2.11.0"},
      {"hangs", "#!/bin/sh\nexec sleep 600\n", "did not answer --version within 1 s"},
      {"crashes", "#!/bin/sh\nkill -SEGV $$\n", "ended by signal 11"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path p = dir.path() / "velto_app";
    fs::remove(p);
    SwitchedFolder::write_program(p, c.script);
    auto r = self_test_program(p, "2.11.0", std::chrono::seconds(1));
    if (*c.error == '\0') {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(c.error), std::string::npos) << r.error();
    }
  }
}

}  // namespace
}  // namespace velto_app_lib::updater
