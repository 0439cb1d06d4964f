/*
 * Exercises opening, publishing, connecting and accepting against real sockets, files and modes in
 * temporary folders, so the assertions rest on what the file system and the kernel report. Cases
 * about XDG_RUNTIME_DIR set it for a scope; the others hand the folder in directly. One test races
 * a reader against two publishing threads, and one forks children under a second account, which
 * needs root and is skipped otherwise. Within a test the steps build on each other: the mode or
 * name file that one step leaves is the input of the next.
 */
#include "velto_relay/endpoint.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "velto_base/testing/scoped_env.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_relay {
namespace {

namespace fs = std::filesystem;

// lstat reports on a link itself, so a link in place of the folder or socket is not judged by its
// target's mode. The mask keeps the nine permission bits, for comparison with plain octal values
// such as 0700.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A file that can't be opened reads as an empty string, so a missing name file shows up as a
// mismatch in the comparisons.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(AssistantEndpoint, NamesAreVeltoAndACanonicalUlid) {
  const std::string fresh = new_socket_name();
  EXPECT_TRUE(valid_socket_name(fresh)) << fresh;
  // Two names made back to back may share their millisecond; the random bits must still keep them
  // apart.
  EXPECT_NE(fresh, new_socket_name());
  // The first ten characters carry the time in Unix milliseconds.
  std::uint64_t ms = 0;
  // substr(6, 10) steps over "velto-". Each character is a base-32 digit worth its index in the
  // alphabet: "1A" gives 1 * 32 + 10 = 42.
  for (char c : fresh.substr(6, 10)) ms = ms * 32 + std::string_view("0123456789ABCDEFGHJKMNPQRSTVWXYZ").find(c);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(ms), static_cast<double>(now), 60'000.0);
  struct Case {
    std::string name;
    bool ok;
  };
  // Each rejected name breaks one rule: a trailing line feed, 25 characters instead of 26, the
  // letter I, which the alphabet leaves out, lower case, a first character above 7 (26 characters
  // hold 130 bits, a ULID only 128), and a wrong prefix of the right length.
  const Case cases[] = {
      {"velto-01ARZ3NDEKTSV4RRFFQ69G5FAV", true},
      {"velto-01ARZ3NDEKTSV4RRFFQ69G5FAV\n", false},
      {"velto-01ARZ3NDEKTSV4RRFFQ69G5FA", false},
      {"velto-01ARZ3NDEKTSV4RRFFQ69G5FAI", false},
      {"velto-01arz3ndektsv4rrffq69g5fav", false},
      {"velto-81ARZ3NDEKTSV4RRFFQ69G5FAV", false},
      {"../../01ARZ3NDEKTSV4RRFFQ69G5FAV", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(valid_socket_name(c.name), c.ok) << c.name;
}

TEST(AssistantEndpoint, OpensPrivatelyPublishesAndWithdrawsItsOwnName) {
  velto_base::testing::TempDir dir;
  const fs::path folder = dir.path() / "ai.velto.app";
  {
    // The path converts to an EndpointFolder without a runtime folder, so no second folder is
    // checked here.
    auto ep = open_assistant_endpoint(folder);
    ASSERT_TRUE(ep) << ep.error();
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(ep->socket_path()), 0600u);
    EXPECT_EQ(read_text(folder / "assistant.pipe"), ep->name());
    // The kernel completes a connection once it is queued at the listener, so one thread can
    // connect first and accept afterwards.
    auto c = connect_assistant_socket(folder);
    EXPECT_EQ(c.kind, ConnectKind::Connected);
    auto accepted = accept_same_user(ep->listener());
    // The outer test rules out an accept error; the inner one asks for an actual connection, since
    // none waiting is also a success.
    ASSERT_TRUE(accepted && *accepted);
    {
      // A newer endpoint's name stays when the older one closes.
      auto newer = open_assistant_endpoint(folder);
      ASSERT_TRUE(newer);
      const std::string newer_name = newer->name();
      { auto gone = std::move(*ep); }
      // The older endpoint was moved into a local that has already been destroyed, so its
      // destructor ran while the file held the newer name.
      EXPECT_EQ(read_text(folder / "assistant.pipe"), newer_name);
    }
    // The newer endpoint went out of scope with its own name still in the file, so this time the
    // file is withdrawn.
    EXPECT_FALSE(fs::exists(folder / "assistant.pipe"));
  }
  // A folder without a name file and a folder that does not exist both mean that nothing is
  // running, which is not a refusal.
  EXPECT_EQ(connect_assistant_socket(folder).kind, ConnectKind::Unavailable);
  EXPECT_EQ(connect_assistant_socket(dir.path() / "missing").kind, ConnectKind::Unavailable);
}

TEST(AssistantEndpoint, UnusableNameFilesAreUnavailableAndAFolderOpenToOthersIsNamed) {
  velto_base::testing::TempDir dir;
  const fs::path folder = dir.path() / "ai.velto.app";
  auto ep = open_assistant_endpoint(folder);
  ASSERT_TRUE(ep);
  // The texts are a good name with a line feed, nothing, a well-formed name that no socket bears,
  // and a path that leads out of the folder. The endpoint listens throughout, so the result comes
  // from the name file alone.
  for (const std::string& text : {ep->name() + "\n", std::string(), std::string("velto-01ARZ3NDEKTSV4RRFFQ69G5FAV"),
                                 std::string("../") + ep->name()}) {
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the connect reads it.
    std::ofstream(folder / "assistant.pipe", std::ios::trunc) << text;
    EXPECT_EQ(connect_assistant_socket(folder).kind, ConnectKind::Unavailable) << text;
  }
  // The good name goes back first, so that the refusal below can only come from the folder's mode.
  std::ofstream(folder / "assistant.pipe", std::ios::trunc) << ep->name();
  // The user's own folder, left open: the relay says so and what to do, not that it belongs to
  // someone else; the program closes it again when it opens.
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  auto c = connect_assistant_socket(folder);
  EXPECT_EQ(c.kind, ConnectKind::Refused);
  EXPECT_EQ(c.refusal, "Velto's assistant connection is in " + folder.string() +
                           ", which other users can open. Close it to them (chmod 700 '" + folder.string() + "'), then try again.");
  // The first endpoint is still open. The second binds a fresh name and publishes it over the
  // first, so the last connect goes to the second.
  auto reopened = open_assistant_endpoint(folder);
  ASSERT_TRUE(reopened) << reopened.error();
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(connect_assistant_socket(folder).kind, ConnectKind::Connected);
}

TEST(AssistantEndpoint, TheFolderComesFromTheEnvironmentElseTheLoginManagersRuntimeFolder) {
  {
    velto_base::testing::ScopedEnv set("XDG_RUNTIME_DIR", "/somewhere/run");
    auto where = endpoint_folder();
    ASSERT_TRUE(where);
    EXPECT_EQ(where->folder, fs::path("/somewhere/run/ai.velto.app"));
    EXPECT_FALSE(where->runtime);
  }
  // An empty variable counts as an unset one. Both lead to the login manager's folder, and
  // `runtime` is filled in so that this folder gets checked too.
  for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
    velto_base::testing::ScopedEnv none("XDG_RUNTIME_DIR", unset);
    auto where = endpoint_folder();
    ASSERT_TRUE(where);
    const fs::path runtime = runtime_base() / std::to_string(::geteuid());
    EXPECT_EQ(where->runtime, runtime);
    EXPECT_EQ(where->folder, runtime / "ai.velto.app");
  }
  // A relative path gives no folder at all; it does not fall back to the login manager's.
  velto_base::testing::ScopedEnv relative("XDG_RUNTIME_DIR", "run");
  EXPECT_FALSE(endpoint_folder());
}

// A relay an assistant starts needs XDG_RUNTIME_DIR handed to it only when this process's folder
// is somewhere the relay would not look by itself.
TEST(AssistantEndpoint, TheRuntimeFolderARelayMustBeToldIsOnlyOneElsewhere) {
  const std::string login = (runtime_base() / std::to_string(::geteuid())).string();
  // Left is the environment, right what the relay must be told. The login manager's folder needs
  // no telling, with or without a trailing slash; "run" is not absolute and gives no usable
  // folder; a folder elsewhere is passed on without its trailing slash.
  const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {login, std::nullopt},
      {login + "/", std::nullopt},
      {"run", std::nullopt},
      {"/somewhere/run", "/somewhere/run"},
      {"/somewhere/run/", "/somewhere/run"},
  };
  for (const auto& [environment, told] : cases) {
    velto_base::testing::ScopedEnv set("XDG_RUNTIME_DIR", environment);
    EXPECT_EQ(runtime_dir_for_relay(), told) << environment.value_or("(unset)");
  }
}

// Without XDG_RUNTIME_DIR the runtime folder is the login manager's, checked as the endpoint
// folder is: missing means nothing runs, another user's is refused, the user's own left open is
// named with what to do, for the relay and for the program.
TEST(AssistantEndpoint, TheFallbackRuntimeFolderIsCheckedLikeTheEndpointFolder) {
  velto_base::testing::TempDir dir;
  const fs::path runtime = dir.path() / "1000";
  const EndpointFolder where{runtime / "ai.velto.app", runtime};
  EXPECT_EQ(connect_assistant_socket(where).kind, ConnectKind::Unavailable);
  EXPECT_FALSE(open_assistant_endpoint(where));
  // This mkdir would fail if the refused open above had created the runtime folder. The mode is
  // subject to the umask, which at 022 leaves 0755 as it is.
  ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
  auto c = connect_assistant_socket(where);
  EXPECT_EQ(c.kind, ConnectKind::Refused);
  EXPECT_NE(c.refusal.find(runtime.string() + ", which other users can open"), std::string::npos) << c.refusal;
  // Opening closes an endpoint folder that others may enter, but a runtime folder in the same
  // state is only reported, and its mode stays.
  auto refused = open_assistant_endpoint(where);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Velto can't open its assistant connection: other users can open " + runtime.string() +
                                 ". Close it to them (chmod 700 '" + runtime.string() + "'), then turn Access off and on again.");
  EXPECT_EQ(mode_of(runtime), 0755u);  // not ours to change
  ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
  auto ep = open_assistant_endpoint(where);
  ASSERT_TRUE(ep) << ep.error();
  EXPECT_EQ(connect_assistant_socket(where).kind, ConnectKind::Connected);
}

TEST(AssistantEndpoint, ConcurrentPublishersNeverLeaveAGarbledName) {
  velto_base::testing::TempDir dir;
  const fs::path folder = dir.path();
  const std::string a = new_socket_name(), b = "velto-7ZZZZZZZZZZZZZZZZZZZZZZZZZ";
  // A name is in place before the reader starts, so even its first read must find one; a missing
  // file reads as empty and counts as bad.
  ASSERT_TRUE(publish_socket_name(folder, a));
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string t = read_text(folder / "assistant.pipe");
      // A rename replaces the file in one step, so a reader gets the old name or the new one,
      // never a part or a mixture.
      if (t != a && t != b) ++bad;
    }
  });
  auto publish = [&](const std::string& name) {
    for (int i = 0; i < 300; ++i) {
      if (!publish_socket_name(folder, name)) ++bad;
    }
  };
  std::thread p1(publish, a), p2(publish, b);
  p1.join();
  p2.join();
  // The reader is stopped only after both publishers are done, so it runs alongside all 600
  // publications.
  stop = true;
  reader.join();
  EXPECT_EQ(bad.load(), 0);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 1u);  // no temporary file is left behind
}

// A second account for the peer checks; only root can make one.
std::optional<uid_t> other_user() {
  if (::geteuid() != 0) return std::nullopt;
  // The account is not removed after the test, so a later run finds it here and does without
  // useradd.
  if (!::getpwnam("velto-peer-test")) {
    if (std::system("useradd --system --no-create-home --shell /usr/sbin/nologin velto-peer-test >/dev/null 2>&1") != 0) {
      return std::nullopt;
    }
  }
  const passwd* pw = ::getpwnam("velto-peer-test");
  if (!pw) return std::nullopt;
  return pw->pw_uid;
}

// bind creates the socket file at the path. A path that does not fit in sun_path is cut by
// snprintf, so the folders used here must be short.
bool bind_listen(int fd, const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
  return ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 4) == 0;
}

TEST(AssistantEndpoint, APeerOfAnotherUserIsRefusedByBothEnds) {
  const auto uid = other_user();
  if (!uid) GTEST_SKIP() << "the peer check needs a second user account, which only root can make (useradd); skipped";
  velto_base::testing::TempDir dir;
  const fs::path folder = dir.path() / "ai.velto.app";
  ASSERT_TRUE(make_private_folder(folder));
  const fs::path theirs = dir.path() / "theirs";
  fs::create_directory(theirs);
  // The child binds as the other user and needs a folder it may write to. The temporary folder
  // around it is opened to 0755 so that the child can pass through.
  ASSERT_EQ(::chown(theirs.c_str(), *uid, *uid), 0);
  ::chmod(dir.path().c_str(), 0755);

  // The relay's side: a server of another user behind our published name.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const std::string name = new_socket_name();
  const pid_t server = ::fork();
  if (server == 0) {
    // The user is switched before the socket exists, so that bind and listen run under the other
    // identity. _exit keeps the child from running the test program's exit handlers.
    if (::setuid(*uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (!bind_listen(fd, theirs / name)) ::_exit(3);
    // The byte tells the parent that the socket is bound and listening; without it the rename
    // could come before the file exists.
    char c = 1;
    (void)!::write(ready[1], &c, 1);
    for (;;) {
      const int conn = ::accept(fd, nullptr, nullptr);
      if (conn >= 0) ::close(conn);
    }
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // Renaming moves the socket file but not the listener behind it, so the other user's server is
  // now reached through a folder that passes the folder check.
  ASSERT_EQ(::rename((theirs / name).c_str(), (folder / name).c_str()), 0);
  ASSERT_TRUE(publish_socket_name(folder, name));
  EXPECT_EQ(connect_assistant_socket(folder).kind, ConnectKind::Refused);
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);

  // The server's side: a client of another user is closed without a word.
  const fs::path open_sock = theirs / "open";
  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0));
  // On Linux, connecting to a Unix socket needs write permission on its file, hence the 0666 that
  // follows.
  ASSERT_TRUE(bind_listen(listener.get(), open_sock));
  ::chmod(open_sock.c_str(), 0666);
  const pid_t client = ::fork();
  if (client == 0) {
    if (::setuid(*uid) != 0) ::_exit(2);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", open_sock.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) ::_exit(3);
    char b = 0;
    ::_exit(::read(fd, &b, 1) == 0 ? 0 : 4);  // closed by the server
  }
  int status = 0;
  // Waits up to 500 rounds of 10 ms, about five seconds. A round may meet no connection or the
  // other user's; both give an empty result, never a socket. WNOHANG lets the loop go on accepting
  // while the client still runs.
  for (int i = 0; i < 500; ++i) {
    auto r = accept_same_user(listener.get());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    if (::waitpid(client, &status, WNOHANG) == client) break;
    ::usleep(10'000);
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace velto_relay
