// The listener's life with the access setting, and a request through the relay loop to the
// server and back over real sockets.
#include "velto_app_lib/assistant/listener.hpp"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_relay/relay_loop.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;

// Members are destroyed in reverse order of declaration, so the state goes first, while the sink's
// list, the host and the temporary folder it works with are still there. Declare new members that
// the connection uses above the state.
class AssistantListenerTest : public ::testing::Test {
 protected:
  // The closures hold the fixture and not copies, so make_host gives whatever host is set at the
  // time of the call, and a test may swap it before opening. The sink keeps every published board
  // as text, which lets tests compare the whole history and not just the last state.
  OpenInputs inputs(bool access) {
    OpenInputs in;
    in.access_enabled = access;
    in.folder = folder;
    in.make_host = [this] { return host; };
    in.sink = [this](const AssistantConnections& r) { sent.push_back(velto_base::json::to_text(r).value()); };
    return in;
  }

  velto_base::testing::TempDir dir;
  fs::path folder = dir.path() / "ai.velto.app";
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>(testing::sample_store(dir.path() / "m", {}));
  std::vector<std::string> sent;
  AssistantState state;
};

TEST_F(AssistantListenerTest, FollowsTheAccessSettingAndTheWipe) {
  ASSERT_TRUE(open_assistant_connection(state, inputs(false)));
  EXPECT_TRUE(sent.empty());  // no board yet, nothing published
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  // Opening again while already listening succeeds but publishes nothing: the list checked next
  // holds one entry, not two.
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  EXPECT_EQ(sent, std::vector<std::string>{R"({"listener":{"state":"listening"},"rows":[]})"});
  EXPECT_TRUE(fs::exists(folder / "assistant.pipe"));
  // Two clients, so the close is shown to end every connection and not just one of them.
  auto c1 = velto_relay::connect_assistant_socket(folder), c2 = velto_relay::connect_assistant_socket(folder);
  ASSERT_EQ(c1.kind, velto_relay::ConnectKind::Connected);
  ASSERT_EQ(c2.kind, velto_relay::ConnectKind::Connected);
  ASSERT_TRUE(open_assistant_connection(state, inputs(false)));
  // Both connections were ended by the close, and the name withdrawn.
  char b;
  // (A connection not yet accepted is reset rather than closed.)
  EXPECT_LE(::read(c1.socket.get(), &b, 1), 0);
  // A read gives 0 at end of stream and -1 on a reset, hence the "at most 0". It blocks while the
  // peer keeps the socket open, so a connection left alive would hang here.
  EXPECT_LE(::read(c2.socket.get(), &b, 1), 0);
  EXPECT_FALSE(fs::exists(folder / "assistant.pipe"));
  EXPECT_EQ(velto_base::json::to_text(assistant_connections(state)).value(), R"({"listener":{"state":"off"},"rows":[]})");

  // The wipe outlasts the setting: a later open with access on still reports success, yet no
  // socket name appears in the folder.
  assistant_shutdown_for_wipe(state);
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  EXPECT_FALSE(fs::exists(folder / "assistant.pipe"));
}

TEST_F(AssistantListenerTest, AFailedOpenIsPublishedThenASuccessfulOne) {
  auto in = inputs(true);
  // With no folder there is nowhere to put the socket, so the open fails. The same text must reach
  // both the caller and the published board, and the failure must not keep the next open from
  // working.
  in.folder.reset();
  auto r = open_assistant_connection(state, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Velto can't open its assistant connection. Turn Access off and on again.");
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  // The extra parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"listener":{"state":"failed","error":"Velto can't open its assistant connection. Turn Access off and on again."},"rows":[]})",
                      R"({"listener":{"state":"listening"},"rows":[]})"}));
}

TEST_F(AssistantListenerTest, ARequestGoesThroughTheRelayToTheServerAndBack) {
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  // The relay gets in[1] and out[1] as its input and output, and the test plays the client on
  // in[0] and out[0].
  int in[2], out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
  // Written by the relay thread and read only after the join, so it needs no lock.
  int status = -1;
  std::thread relay([&] {
    status = velto_relay::run_relay_fds(in[1], out[1], 2, folder, velto_base::clock::real_clock());
    ::close(out[1]);
  });
  const std::string lines =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"codex"}}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_list_meetings"}})" "\n";
  // The batch is small enough to be written whole before anything is read. Closing the write half
  // afterwards gives the relay its end of input.
  ASSERT_EQ(::write(in[0], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::shutdown(in[0], SHUT_WR);
  std::string got;
  char buf[4096];
  // Ends when the relay thread closes out[1] after its loop returns; without that close this read
  // would wait for ever.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof(buf))) > 0;) got.append(buf, static_cast<std::size_t>(n));
  relay.join();
  EXPECT_EQ(status, 0);
  EXPECT_NE(got.find(R"("protocolVersion":"2025-06-18")"), std::string::npos) << got;
  EXPECT_NE(got.find(testing::meeting_id(0)), std::string::npos) << got;
  // out[1] is left out because the relay thread has closed it, and a second close could hit a
  // descriptor number already used again.
  for (int fd : {in[0], in[1], out[0]}) ::close(fd);
}

// A connected assistant that asks and never reads: once the program holds answers the socket
// cannot take, each way of closing still ends at once.
TEST_F(AssistantListenerTest, AClientThatNeverReadsHoldsUpNeitherAccessOffNorTheWipeNorQuitting) {
  enum class Stop { AccessOff, Wipe, Quit };
  auto big = std::make_shared<testing::FakeHost>(testing::sample_store(dir.path() / "big", {1, 2000, 20, 0}));
  host = big;
  // The host is shared by the three rounds and its count runs on, so each round waits for eight
  // calls more than the last total.
  std::size_t answered = 0;
  for (const Stop stop : {Stop::AccessOff, Stop::Wipe, Stop::Quit}) {
    // Each round needs its own state, as a wiped one does not listen again. The pointer lets the
    // Quit round destroy it at a chosen moment.
    auto st = std::make_unique<AssistantState>();
    ASSERT_TRUE(open_assistant_connection(*st, inputs(true)));
    auto c = velto_relay::connect_assistant_socket(folder);
    ASSERT_EQ(c.kind, velto_relay::ConnectKind::Connected);
    // Eight transcript pages of about 100 KB: far more than the socket holds.
    std::string ask;
    for (int i = 1; i <= 8; ++i) {
      ask += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"velto_get_transcript","arguments":{"meeting_id":")" +
             testing::meeting_id(0) + R"(","max_chars":99000}}})" "\n";
    }
    // MSG_NOSIGNAL makes a closed peer show up as a failed send, not as a signal that ends the
    // test program.
    ASSERT_EQ(::send(c.socket.get(), ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    // Closing before the calls have run would leave few or no answers waiting, and the round would
    // prove nothing.
    big->wait_for_calls(answered + 8);
    answered = big->calls_seen();
    switch (stop) {
      case Stop::AccessOff:
        ASSERT_TRUE(open_assistant_connection(*st, inputs(false)));
        EXPECT_EQ(velto_base::json::to_text(assistant_connections(*st)).value(), R"({"listener":{"state":"off"},"rows":[]})");
        break;
      case Stop::Wipe:
        assistant_shutdown_for_wipe(*st);
        EXPECT_EQ(velto_base::json::to_text(assistant_connections(*st)).value(), R"({"listener":{"state":"off"},"rows":[]})");
        break;
      case Stop::Quit: st.reset(); break;
    }
    EXPECT_FALSE(fs::exists(folder / "assistant.pipe"));
  }
}

// Many requests written at once through the relay, the client reading as it writes: every one is
// answered, though neither side's buffers hold them all.
TEST_F(AssistantListenerTest, TwoThousandPipelinedRequestsAreAllAnswered) {
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  int in[2], out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
  std::thread relay([&] {
    (void)velto_relay::run_relay_fds(in[1], out[1], 2, folder, velto_base::clock::real_clock());
    ::close(out[1]);
  });
  constexpr int kRequests = 2000;
  std::string lines = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n";
  for (int i = 1; i <= kRequests; ++i) {
    // The remainder goes round the first three meetings: request 1 asks for meeting 1, request 2
    // for meeting 2, request 3 for meeting 0.
    lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"tools/call","params":{"name":"velto_get_meeting","arguments":{"meeting_id":")" +
             testing::meeting_id(static_cast<std::size_t>(i) % 3) + R"(","include_transcript":true}}})" "\n";
  }
  // Writing needs its own thread. If one thread wrote everything first, the unread answers would
  // fill the buffers and both sides would wait on each other.
  std::thread writer([&] {
    std::string_view rest = lines;
    while (!rest.empty()) {
      const ssize_t n = ::write(in[0], rest.data(), rest.size());
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  });
  std::string got;
  std::size_t answers = 0;
  char buf[65536];
  // Counts to 2001, the initialize answer included, because the input is still open and no end of
  // stream will come.
  while (answers < kRequests + 1) {
    const ssize_t n = ::read(out[0], buf, sizeof(buf));
    if (n <= 0) break;
    // JSON text escapes line feeds inside strings, so each raw one ends an answer, even when a
    // read stops in the middle of a line.
    for (ssize_t k = 0; k < n; ++k) answers += buf[k] == '\n' ? 1 : 0;
    got.append(buf, static_cast<std::size_t>(n));
  }
  writer.join();
  EXPECT_EQ(answers, static_cast<std::size_t>(kRequests + 1));
  // The comma after the number keeps a longer id that begins with the same digits from matching.
  EXPECT_NE(got.find(R"("id":)" + std::to_string(kRequests) + ","), std::string::npos);
  ::shutdown(in[0], SHUT_WR);
  relay.join();
  for (int fd : {in[0], in[1], out[0]}) ::close(fd);
}

// Requests that arrive together while the answers already held fill the backlog: once the peer
// takes those, the rest are answered without the peer having to send anything more.
TEST_F(AssistantListenerTest, RequestsReadWhileTheBacklogWasFullAreAnsweredOnceItEmpties) {
  // The listener is started directly, without AssistantState, so that its backlog can be set. The
  // board has no sink because this test looks only at the answers.
  auto board = std::make_shared<AssistantConnectionBoard>(nullptr, velto_base::clock::real_clock());
  ListenerParts parts{host, std::make_shared<AssistantGate>(), board};
  parts.answer_backlog = 1;  // every answer fills it
  auto listener = AssistantListener::start(folder, parts);
  ASSERT_TRUE(listener) << listener.error();
  auto c = velto_relay::connect_assistant_socket(folder);
  ASSERT_EQ(c.kind, velto_relay::ConnectKind::Connected);
  constexpr int kRequests = 20;
  std::string ask;
  for (int i = 1; i <= kRequests; ++i) ask += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n";
  // One send puts all twenty requests in the socket together, so some are read while an earlier
  // answer is still held.
  ASSERT_EQ(::send(c.socket.get(), ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
  int answers = 0;
  char buf[4096];
  while (answers < kRequests) {
    pollfd p{c.socket.get(), POLLIN, 0};
    // The ten second limit turns a stalled listener into a wrong count below, not a test that
    // never ends.
    if (::poll(&p, 1, 10'000) != 1) break;
    const ssize_t n = ::read(c.socket.get(), buf, sizeof(buf));
    if (n <= 0) break;
    answers += static_cast<int>(std::count(buf, buf + n, '\n'));
  }
  EXPECT_EQ(answers, kRequests);
}

}  // namespace
}  // namespace velto_app_lib::assistant
