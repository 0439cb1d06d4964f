#include "velto_platform/desktop/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velto_platform::desktop {
namespace {

struct Received {
  std::mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;
  void push(SecondLaunch l) {
    std::lock_guard lock(m);
    launches.push_back(std::move(l));
    cv.notify_all();
  }
};

std::filesystem::path temp_dir() {
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "velto_instance_XXXXXX").string();
  EXPECT_TRUE(::mkdtemp(pattern.data()));
  return pattern;
}

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndEnds) {
  auto dir = temp_dir();
  Received got;
  auto first = claim_single_instance(dir, {{"first"}, "/"}, [&](SecondLaunch l) { got.push(std::move(l)); });
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*first));
  struct stat st{};
  ASSERT_EQ(::stat((dir / "instance.sock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto second = claim_single_instance(dir, {{"--background", "x y"}, "/tmp"}, [](SecondLaunch) { FAIL(); });
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  std::unique_lock lock(got.m);
  ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !got.launches.empty(); }));
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"--background", "x y"}));
  EXPECT_EQ(got.launches[0].cwd, "/tmp");
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  auto dir = temp_dir();
  {
    auto first = claim_single_instance(dir, {}, [](SecondLaunch) {});
    ASSERT_TRUE(first);
  }
  // A crashed instance leaves its socket behind with nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto again = claim_single_instance(dir, {}, [](SecondLaunch) {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*again));
  std::filesystem::remove_all(dir);
}

// The child leaves through the raw exit call: the sanitizer build's _exit runs a leak check
// first, which in a forked copy of a threaded process (now of another user) fails and turns
// the child's status into its own.
[[noreturn]] void leave_child(int status) {
  ::syscall(SYS_exit_group, status);
  for (;;) {
  }
}

TEST(SingleInstance, PeersOfAnotherUserAreRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto dir = temp_dir();
  Received got;
  auto first = claim_single_instance(dir, {}, [&](SecondLaunch l) { got.push(std::move(l)); });
  ASSERT_TRUE(first);
  // Open the way for the other user, so only the peer check stands between it and us.
  ::chmod(dir.c_str(), 0711);
  ::chmod((dir / "instance.sock").c_str(), 0666);
  // Everything the child needs is made before the fork: it only makes system calls.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  const char msg[] = "{\"args\":[\"intruder\"],\"cwd\":\"/\"}\n";
  pid_t child = ::fork();
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) leave_child(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) leave_child(3);
    // The listener may already have dropped us: no SIGPIPE for writing into a closed socket.
    (void)!::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    char buf[8];
    // The listener closes on us without an answer.
    ssize_t n = ::read(fd, buf, sizeof buf);
    leave_child(n > 0 ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A launch of our own user still gets through, and it is the only one.
  auto mine = claim_single_instance(dir, {{"mine"}, "/"}, [](SecondLaunch) {});
  ASSERT_TRUE(mine);
  std::unique_lock lock(got.m);
  ASSERT_TRUE(got.cv.wait_for(lock, std::chrono::seconds(30), [&] { return !got.launches.empty(); }));
  ASSERT_EQ(got.launches.size(), 1u);
  EXPECT_EQ(got.launches[0].args, std::vector<std::string>{"mine"});
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, TheFolderIsClosedToOthers) {
  auto base = temp_dir();
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  std::filesystem::create_directory(base / "ai.velto.app");
  ::chmod((base / "ai.velto.app").c_str(), 0755);
  auto dir = instance_dir("ai.velto.app");
  ASSERT_TRUE(dir) << dir.error();
  struct stat st{};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace velto_platform::desktop
