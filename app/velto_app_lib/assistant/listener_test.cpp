// The listener's life with the access setting, and a request through the relay loop to the
// server and back over real sockets.
#include "velto_app_lib/assistant/listener.hpp"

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

class AssistantListenerTest : public ::testing::Test {
 protected:
  OpenInputs inputs(bool access) {
    OpenInputs in;
    in.access_enabled = access;
    in.folder = folder;
    in.make_host = [this] { return host; };
    in.sink = [this](const AssistantConnections& r) { sent.push_back(assistant_connections_payload(r)); };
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
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  EXPECT_EQ(sent, std::vector<std::string>{R"({"listener":{"state":"listening"},"rows":[]})"});
  EXPECT_TRUE(fs::exists(folder / "assistant.pipe"));
  auto c1 = velto_relay::connect_assistant_socket(folder), c2 = velto_relay::connect_assistant_socket(folder);
  ASSERT_EQ(c1.kind, velto_relay::ConnectKind::Connected);
  ASSERT_EQ(c2.kind, velto_relay::ConnectKind::Connected);
  ASSERT_TRUE(open_assistant_connection(state, inputs(false)));
  // Both connections were ended by the close, and the name withdrawn.
  char b;
  // (A connection not yet accepted is reset rather than closed.)
  EXPECT_LE(::read(c1.socket.get(), &b, 1), 0);
  EXPECT_LE(::read(c2.socket.get(), &b, 1), 0);
  EXPECT_FALSE(fs::exists(folder / "assistant.pipe"));
  EXPECT_EQ(assistant_connections_payload(assistant_connections(state)), R"({"listener":{"state":"off"},"rows":[]})");

  assistant_shutdown_for_wipe(state);
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  EXPECT_FALSE(fs::exists(folder / "assistant.pipe"));
}

TEST_F(AssistantListenerTest, AFailedOpenIsPublishedThenASuccessfulOne) {
  auto in = inputs(true);
  in.folder.reset();
  auto r = open_assistant_connection(state, in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Velto can't open its assistant connection. Turn Access off and on again.");
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  EXPECT_EQ(sent, (std::vector<std::string>{
                      R"({"listener":{"state":"failed","error":"Velto can't open its assistant connection. Turn Access off and on again."},"rows":[]})",
                      R"({"listener":{"state":"listening"},"rows":[]})"}));
}

TEST_F(AssistantListenerTest, ARequestGoesThroughTheRelayToTheServerAndBack) {
  ASSERT_TRUE(open_assistant_connection(state, inputs(true)));
  int in[2], out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
  int status = -1;
  std::thread relay([&] {
    status = velto_relay::run_relay_fds(in[1], out[1], 2, folder, velto_base::clock::real_clock());
    ::close(out[1]);
  });
  const std::string lines =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"codex"}}})" "\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_list_meetings"}})" "\n";
  ASSERT_EQ(::write(in[0], lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
  ::shutdown(in[0], SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof(buf))) > 0;) got.append(buf, static_cast<std::size_t>(n));
  relay.join();
  EXPECT_EQ(status, 0);
  EXPECT_NE(got.find(R"("protocolVersion":"2025-06-18")"), std::string::npos) << got;
  EXPECT_NE(got.find(testing::meeting_id(0)), std::string::npos) << got;
  for (int fd : {in[0], in[1], out[0]}) ::close(fd);
}

}  // namespace
}  // namespace velto_app_lib::assistant
