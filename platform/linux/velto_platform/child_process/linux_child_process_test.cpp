/*
 * Runs real programs from /bin through the spawner and checks what the child sees (its
 * environment, descriptors and SIGPIPE handling) and how it ends. Tests that look at output read
 * the pipe to its end before they wait. An exit code comes back as it is, a death by signal as 128
 * plus the signal number.
 */
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "velto_platform/child_process/linux_child_process.hpp"

namespace velto_platform::child_process {
namespace {

// Reads until end of file, which comes once the child's side of the pipe is closed, since spawn
// drops this process's own write ends. A read error also ends the loop and returns what came so
// far.
std::string read_all(UniqueFd fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd.get(), buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

TEST(LinuxChildProcess, RunsWithOnlyTheGivenEnvironment) {
  auto spawner = linux_process_spawner();
  ::setenv("VELTO_CHILD_SECRET", "s3cret", 1);
  auto child = spawner->spawn({"/bin/sh", {"-c", "echo out:$VELTO_ONLY:$VELTO_CHILD_SECRET; echo err >&2; exit 3"},
                               {{"VELTO_ONLY", "given"}}});
  ASSERT_TRUE(child) << child.error();
  // The second variable is set in this process but not in the spec, so the shell expands it to
  // nothing.
  EXPECT_EQ(read_all((*child)->take_stdout()), "out:given:\n");
  EXPECT_EQ(read_all((*child)->take_stderr()), "err\n");
  auto status = (*child)->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 3);
  // Reaped once; later asks keep answering.
  EXPECT_EQ(*(*child)->try_wait(), 3);
}

// Only the standard three descriptors reach the child, even ones of ours left open across exec.
TEST(LinuxChildProcess, InheritsNoOtherDescriptorAndSigpipeAsAsked) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // deliberately without O_CLOEXEC
  auto spawner = linux_process_spawner();
  auto child = spawner->spawn({"/bin/ls", {"/proc/self/fd"}, {}});
  ASSERT_TRUE(child) << child.error();
  // The standard three, and the directory listing itself.
  const std::string listed = read_all((*child)->take_stdout());
  EXPECT_EQ(listed, "0\n1\n2\n3\n") << listed;
  ASSERT_TRUE((*child)->wait_for(std::chrono::seconds(10)));
  ::close(fds[0]);
  ::close(fds[1]);

  // Bit 13 of the ignored-signal mask is SIGPIPE.
  for (bool ignore : {false, true}) {
    // The spawner ignores SIGPIPE in this process, and an ignored signal stays ignored across
    // exec, so the false case shows that the child sets it back to default.
    SpawnSpec spec{"/bin/sh", {"-c", "grep SigIgn /proc/self/status"}, {}};
    spec.ignore_sigpipe = ignore;
    auto c = spawner->spawn(spec);
    ASSERT_TRUE(c) << c.error();
    const std::string line = read_all((*c)->take_stdout());
    // The line holds "SigIgn:", a tab and hex digits; stoull skips the tab. SIGPIPE is 13, so a
    // mask of 0x1000 shifted right by 12 leaves 1.
    const auto mask = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
    EXPECT_EQ((mask >> (SIGPIPE - 1)) & 1, ignore ? 1u : 0u) << line;
    ASSERT_TRUE((*c)->wait_for(std::chrono::seconds(10)));
  }
}

TEST(LinuxChildProcess, MissingProgramAndKill) {
  auto spawner = linux_process_spawner();
  auto missing = spawner->spawn({"/nonexistent/velto-server", {}, {}});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();

  auto sleeper = spawner->spawn({"/bin/sleep", {"30"}, {}, false, false});
  ASSERT_TRUE(sleeper) << sleeper.error();
  EXPECT_EQ(*(*sleeper)->try_wait(), std::nullopt);
  ASSERT_TRUE((*sleeper)->kill());
  auto status = (*sleeper)->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGKILL);
}

// The kernel sends the parent-death signal when the thread that forked ends, not the whole
// process, so a spawning thread must outlive its children.
TEST(LinuxChildProcess, DiesWithTheThreadThatStartedIt) {
  auto spawner = linux_process_spawner();
  std::unique_ptr<ChildProcess> child;
  std::thread starter([&] {
    auto c = spawner->spawn({"/bin/sleep", {"30"}, {}, false, false});
    ASSERT_TRUE(c) << c.error();
    child = std::move(*c);
  });
  starter.join();
  ASSERT_TRUE(child);
  auto status = child->wait_for(std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 128 + SIGKILL);
}

TEST(LinuxChildProcess, KillsOnlyTheNamedExecutable) {
  auto spawner = linux_process_spawner();
  auto sleeper = spawner->spawn({"/bin/sleep", {"30"}, {}, false, false});
  ASSERT_TRUE(sleeper);
  const auto pid = (*sleeper)->pid();
  EXPECT_EQ(spawner->kill_if_running(pid, "/bin/sh"), ReapOutcome::OtherExecutable);
  EXPECT_EQ(*(*sleeper)->try_wait(), std::nullopt);
  // The path is resolved before it is compared with /proc/<pid>/exe, so this also holds where /bin
  // is a link to /usr/bin.
  EXPECT_EQ(spawner->kill_if_running(pid, "/bin/sleep"), ReapOutcome::Killed);
  EXPECT_EQ(*(*sleeper)->wait_for(std::chrono::seconds(10)), 128 + SIGKILL);
  EXPECT_EQ(spawner->kill_if_running(pid, "/bin/sleep"), ReapOutcome::Gone);
}

}  // namespace
}  // namespace velto_platform::child_process
