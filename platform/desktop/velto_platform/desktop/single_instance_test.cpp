/*
 * Runs the single-instance code against real lock files and sockets, each test in a fresh
 * temporary folder. The first claim on a folder yields a listener, and later claims hand over
 * their arguments to it or end as unanswered. The listener lives inside the claim's result, so a
 * test keeps that result in scope for as long as the instance should count as running. Handed-over
 * launches reach the callback given to deliver_to, which stores them in a Received for the test to
 * check under its mutex.
 */
#include "velto_platform/desktop/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <thread>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::desktop {
namespace {

// Collects launches from the listener's callback. The callback may run on a thread other than the
// test's, so the list is read and written only with the mutex held, and each push wakes a waiting
// test.
struct Received {
  velto_base::sync::Mutex m;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches VELTO_GUARDED_BY(m);
  void push(SecondLaunch l) {
    velto_base::sync::LockGuard lock(m);
    launches.push_back(std::move(l));
    cv.notify_all();
  }
};

std::filesystem::path temp_dir() {
  // mkdtemp overwrites the six X's in place, so the string must be writable, and afterwards it
  // holds the real folder name that is returned.
  std::string pattern = (std::filesystem::path(::testing::TempDir()) / "velto_instance_XXXXXX").string();
  EXPECT_TRUE(::mkdtemp(pattern.data()));
  return pattern;
}

// Both steps need a claim that succeeded: the expected is dereferenced unchecked, and std::get
// throws if the claim ended as anything but a listener. The reference is valid only while the
// claim lives.
InstanceListener& listener_of(std::expected<InstanceOutcome, std::string>& claim) {
  return *std::get<std::unique_ptr<InstanceListener>>(*claim);
}

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndEnds) {
  auto dir = temp_dir();
  Received got;
  auto first = claim_single_instance(dir, {{"first"}, "/"});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*first));
  listener_of(first).deliver_to([&](SecondLaunch l) { got.push(std::move(l)); });
  for (const char* name : {"instance.sock", "instance.lock"}) {
    struct stat st{};
    // The mask leaves out the file type bits, so socket and plain lock file compare against the
    // same 0600.
    ASSERT_EQ(::stat((dir / name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
  }

  // The argument with a space shows that the boundaries between arguments survive the hand-over:
  // "x y" must arrive as one string, not two.
  auto second = claim_single_instance(dir, {{"--background", "x y"}, "/tmp"});
  ASSERT_TRUE(second) << second.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*second));
  velto_base::sync::UniqueLock lock(got.m);
  // The predicate is tested before the first wait, so a launch that came in earlier is not missed.
  // The 30 seconds are spent only when the test fails.
  ASSERT_TRUE(got.cv.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(got.m) { return !got.launches.empty(); }));
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"--background", "x y"}));
  EXPECT_EQ(got.launches[0].cwd, "/tmp");
  std::filesystem::remove_all(dir);
}

// A command for the running program never becomes the instance itself: with none running it is
// told so and leaves the lock free for the start that follows.
TEST(SingleInstance, AHandOverOnlyLaunchReachesTheRunningOneOrNone) {
  auto dir = temp_dir();
  // The result has two layers: the outer one says whether the attempt worked, the inner one
  // whether a running instance was found. Here the outer holds a value and the inner is empty.
  auto none = hand_over_to_running(dir, {{"--dictate", "start"}, "/"});
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  EXPECT_FALSE(std::filesystem::exists(dir / "instance.sock"));
  auto first = claim_single_instance(dir, {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*first));
  Received got;
  listener_of(first).deliver_to([&](SecondLaunch l) { got.push(std::move(l)); });
  auto handed = hand_over_to_running(dir, {{"--dictate", "stop"}, "/"});
  ASSERT_TRUE(handed) << handed.error();
  ASSERT_TRUE(*handed);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(**handed));
  // No wait here, unlike the test above: the launch must already have been delivered when
  // hand_over_to_running returns.
  velto_base::sync::LockGuard lock(got.m);
  ASSERT_EQ(got.launches.size(), 1u);
  EXPECT_EQ(got.launches[0].args, (std::vector<std::string>{"--dictate", "stop"}));
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, ALaunchDuringStartUpIsHeldUntilTheProgramTakesIt) {
  auto dir = temp_dir();
  // No callback is set yet, so both launches below must be answered as handed over while the
  // listener has nowhere to deliver them.
  auto first = claim_single_instance(dir, {});
  ASSERT_TRUE(first) << first.error();
  for (const char* arg : {"a", "b"}) {
    auto later = claim_single_instance(dir, {{arg}, "/"});
    ASSERT_TRUE(later) << later.error();
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  }
  Received got;
  // Setting the callback must pass on the held launches before it returns, in order of arrival:
  // "a", then "b". The checks below therefore look at once, without waiting.
  listener_of(first).deliver_to([&](SecondLaunch l) { got.push(std::move(l)); });
  velto_base::sync::LockGuard lock(got.m);
  ASSERT_EQ(got.launches.size(), 2u);
  EXPECT_EQ(got.launches[0].args, std::vector<std::string>{"a"});
  EXPECT_EQ(got.launches[1].args, std::vector<std::string>{"b"});
  std::filesystem::remove_all(dir);
}

// Opens a connection and sends nothing. The kernel completes the connect once the listening socket
// queues it, so success does not show that the listener has accepted it. The caller closes the
// descriptor.
int connect_to(const std::filesystem::path& socket) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, socket.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

TEST(SingleInstance, CallersThatSayNothingDoNotHoldUpALaunch) {
  auto dir = temp_dir();
  // With a connection limit of an hour the silent callers cannot time out during the test, so the
  // late launch gets through only if the listener does not wait for them.
  auto first = claim_single_instance(dir, {}, {.reach_limit = std::chrono::seconds(10), .connection_limit = std::chrono::hours(1)});
  ASSERT_TRUE(first) << first.error();
  Received got;
  listener_of(first).deliver_to([&](SecondLaunch l) { got.push(std::move(l)); });
  // Connected before the late launch, so both stand ahead of it in the listener's queue.
  const int silent[] = {connect_to(dir / "instance.sock"), connect_to(dir / "instance.sock")};
  auto later = claim_single_instance(dir, {{"late"}, "/"});
  ASSERT_TRUE(later) << later.error();
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
  for (int fd : silent) ::close(fd);
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, TwoStartsAtOnceMakeOneInstance) {
  // The outcome depends on how the threads interleave, so the race is run ten times.
  for (int round = 0; round < 10; ++round) {
    auto dir = temp_dir();
    // Sized before the threads start: each thread writes its own element, and no reallocation
    // moves one under it.
    std::vector<std::expected<InstanceOutcome, std::string>> claims(6);
    std::vector<std::thread> starts;
    for (auto& c : claims) starts.emplace_back([&c, &dir] { c = claim_single_instance(dir, {}); });
    for (auto& t : starts) t.join();
    int instances = 0, handed = 0;
    for (auto& c : claims) {
      ASSERT_TRUE(c) << c.error();
      instances += std::holds_alternative<std::unique_ptr<InstanceListener>>(*c);
      handed += std::holds_alternative<HandedOver>(*c);
    }
    // One instance and five hand-overs account for all six claims, so none may end as unanswered.
    EXPECT_EQ(instances, 1);
    EXPECT_EQ(handed, 5);
    // Destroys the listener before its folder is removed.
    claims.clear();
    std::filesystem::remove_all(dir);
  }
}

TEST(SingleInstance, AnInstanceThatCannotBeReachedEndsTheLaunchInsteadOfStartingAnother) {
  auto dir = temp_dir();
  // Short limits, because two of the launches below are meant to find no answer.
  const InstanceOptions quick{.reach_limit = std::chrono::milliseconds(300), .connection_limit = std::chrono::seconds(2)};
  // Another process's lock, with nobody listening.
  int lock = ::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // A flock belongs to the open file description, which the child shares after the fork. When the
  // parent closes its descriptor, the lock stays held until the child dies.
  pid_t holder = ::fork();
  if (holder == 0) {
    ::pause();
    ::_exit(0);
  }
  ::close(lock);
  auto silent = claim_single_instance(dir, {}, quick);
  ASSERT_TRUE(silent) << silent.error();
  ASSERT_TRUE(std::holds_alternative<Unanswered>(*silent));
  EXPECT_EQ(std::get<Unanswered>(*silent).reason, "the running instance holds its lock but does not listen");

  // It listens but never answers.
  int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The backlog accepts connections although nobody calls accept, so the launch can connect and
  // then gets no reply. That is why the reason differs from the one above.
  ASSERT_EQ(::listen(server, 4), 0);
  auto mute = claim_single_instance(dir, {}, quick);
  ASSERT_TRUE(mute) << mute.error();
  ASSERT_TRUE(std::holds_alternative<Unanswered>(*mute));
  EXPECT_EQ(std::get<Unanswered>(*mute).reason, "the running instance did not answer");
  ::close(server);

  // Once the holder is gone, the next start is the instance.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  // The kernel dropped the lock when the holder died, and waitpid made sure of that first. The
  // socket file of the closed server is still in the folder, so this start must also cope with
  // that.
  auto next = claim_single_instance(dir, {}, quick);
  ASSERT_TRUE(next) << next.error();
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<InstanceListener>>(*next));
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, AStaleSocketIsReplaced) {
  auto dir = temp_dir();
  {
    auto first = claim_single_instance(dir, {});
    ASSERT_TRUE(first);
  }
  // A crashed instance leaves its socket behind with nobody listening.
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, (dir / "instance.sock").c_str());
  // Bind fails if the path exists, so this also shows that the first listener removed its socket
  // when it was destroyed. Closing the descriptor afterwards leaves the new file in place.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  auto again = claim_single_instance(dir, {});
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
  auto first = claim_single_instance(dir, {});
  ASSERT_TRUE(first);
  listener_of(first).deliver_to([&](SecondLaunch l) { got.push(std::move(l)); });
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
    // The group goes first: once the user id is no longer root, the process may not change its
    // group. Each exit status names the step that failed: 2 the change of user, 3 the connect, 4
    // an answer that should not have come.
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) leave_child(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) leave_child(3);
    // The listener may already have dropped us: no SIGPIPE for writing into a closed socket.
    (void)!::send(fd, msg, sizeof msg - 1, MSG_NOSIGNAL);
    char buf[8];
    // The listener closes on us without an answer.
    ssize_t n = ::read(fd, buf, sizeof buf);
    // End of file and a read error both count as refused; only received bytes are a failure.
    leave_child(n > 0 ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // A launch of our own user still gets through, and it is the only one.
  auto mine = claim_single_instance(dir, {{"mine"}, "/"});
  ASSERT_TRUE(mine);
  velto_base::sync::UniqueLock lock(got.m);
  ASSERT_TRUE(got.cv.wait_for(lock.native(), std::chrono::seconds(30), [&]() VELTO_REQUIRES(got.m) { return !got.launches.empty(); }));
  // The child has exited before our own launch starts, so had its message been accepted, it would
  // show up here as an extra or earlier entry.
  ASSERT_EQ(got.launches.size(), 1u);
  EXPECT_EQ(got.launches[0].args, std::vector<std::string>{"mine"});
  std::filesystem::remove_all(dir);
}

TEST(SingleInstance, TheFolderIsClosedToOthers) {
  auto base = temp_dir();
  ::setenv("XDG_RUNTIME_DIR", base.c_str(), 1);
  // Made beforehand with wider rights, so instance_dir has to tighten a folder that already
  // exists: 0755 must become 0700.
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
