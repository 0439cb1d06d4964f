#include "velto_core/llm/local_runtime/sidecar_output.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "velto_core/llm/local_runtime/start_cell.hpp"
#include "velto_base/testing/loopback_http.hpp"

namespace velto_core::llm::local_runtime {
namespace {

using velto_platform::child_process::UniqueFd;

TEST(SidecarOutput, ListeningPort) {
  struct Case {
    const char* line;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"main: server is listening on http://127.0.0.1:53127 - starting the main loop", 53127},
      {"listening on 127.0.0.1:8080/", 8080},
      {"listening on ", std::nullopt},
      {"listening on http://127.0.0.1:abc", std::nullopt},
      {"listening on 127.0.0.1:99999", std::nullopt},
      {"listening on listening on 5", std::nullopt},
      {"nothing here", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_listening_port(c.line), c.port) << c.line;
}

TEST(SidecarOutput, ReaderKeepsFortyLinesAndTheFirstPort) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto ports = std::make_shared<PortChannel>(1);
  auto figures = std::make_shared<SharedFigures>();
  auto ring = std::make_shared<OutputRing>();
  std::thread reader(sidecar_output_reader, UniqueFd(fds[0]), ports, figures, ring);
  std::string out = "listening on 127.0.0.1:1111\r\nlistening on 127.0.0.1:2222\n"
                    "load_tensors:   CPU model buffer size =   5.00 MiB\n";
  for (int i = 0; i < 45; ++i) out += "line " + std::to_string(i) + "\r\n";
  out += "bad \xff line\nafter\n";
  ASSERT_EQ(::write(fds[1], out.data(), out.size()), static_cast<ssize_t>(out.size()));
  ::close(fds[1]);
  reader.join();
  auto got = ports->receive_for(std::chrono::milliseconds(0));
  EXPECT_EQ(got.port, 1111);
  auto lines = ring->lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 5");
  EXPECT_EQ(lines.back(), "line 44");
  {
    velto_base::thread::LockGuard lock(figures->mutex);
    EXPECT_EQ(figures->figures.buffers.size(), 1u);
  }
  // The channel closes once its only reader ended.
  auto empty = std::make_shared<PortChannel>(1);
  empty->sender_done();
  EXPECT_TRUE(empty->receive_for(std::chrono::milliseconds(0)).disconnected);
}

TEST(SidecarOutput, HealthCheck) {
  velto_base::testing::LoopbackHttpServer s;
  int status = 200;
  s.server().Get("/health", [&](const httplib::Request&, httplib::Response& res) { res.status = status; });
  EXPECT_EQ(sidecar_health_check(static_cast<std::uint16_t>(s.port())), 200);
  status = 503;
  EXPECT_EQ(sidecar_health_check(static_cast<std::uint16_t>(s.port())), 503);

  // A listener that answers with something that is not a status line.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  ::listen(listener, 1);
  std::thread answer([listener] {
    int c = ::accept(listener, nullptr, nullptr);
    char buf[256];
    (void)!::read(c, buf, sizeof buf);
    (void)!::write(c, "hello\r\n", 7);
    ::close(c);
  });
  auto bad = sidecar_health_check(ntohs(addr.sin_port));
  answer.join();
  ::close(listener);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "unparseable HTTP status line: \"hello\\r\\n\"");

  const int closed_port = s.port();
  s.server().stop();
  (void)closed_port;
}

TEST(StartCell, PublishWaitAndAbandon) {
  velto_base::clock::ManualClock clock;
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  StartCell cell(counter);
  auto timed_out = cell.wait(std::chrono::milliseconds(0), clock);
  ASSERT_TRUE(std::holds_alternative<LocalRuntimeError>(timed_out));
  EXPECT_EQ(std::get<LocalRuntimeError>(timed_out),
            (LocalRuntimeError{"the local model server was still starting after 0 ms", {}, LocalFailureKind::ReadyTimeout}));
  EXPECT_EQ(counter->load(), 1u);

  std::thread waiter([&] {
    auto r = cell.wait(std::chrono::milliseconds(3500), clock);
    EXPECT_EQ(std::get<LocalRuntimeError>(r).message, "the local model server was still starting after 3500 ms");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  clock.advance(std::chrono::milliseconds(3500));
  waiter.join();
  EXPECT_EQ(counter->load(), 1u);  // a start counts once

  cell.publish(LocalRuntimeError{"first", {}, LocalFailureKind::SpawnFailed});
  EXPECT_EQ(counter->load(), 0u);
  cell.publish(LocalRuntimeError{"second", {}, LocalFailureKind::SpawnFailed});
  EXPECT_EQ(std::get<LocalRuntimeError>(cell.wait(std::chrono::seconds(1), clock)).message, "first");

  StartCell quiet(counter);
  quiet.publish(SidecarEndpoint{"http://127.0.0.1:1/v1", "m", {}, nullptr, 1, 1});
  EXPECT_EQ(counter->load(), 0u);
  EXPECT_EQ(std::get<SidecarEndpoint>(quiet.wait(std::chrono::seconds(0), clock)).alias, "m");
}

}  // namespace
}  // namespace velto_core::llm::local_runtime
