/*
 * Exercises the sidecar output reader over real pipes, the health check against loopback sockets,
 * and the one-shot start result under a clock moved by hand. The pipe tests write a prepared text,
 * close the write end so that the reader meets end of file, join it, and only then look at the
 * shared port channel, figures and output ring. The socket tests use peers that answer wrongly,
 * endlessly or too slowly. The last test follows the abandoned-starts counter through timeout and
 * publish.
 */
#include "velto_core/llm/local_runtime/sidecar_output.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "velto_core/llm/local_runtime/start_cell.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/loopback_http.hpp"

namespace velto_core::llm::local_runtime {
namespace {

using velto_platform::child_process::UniqueFd;

// The port is read both with and without a scheme before the address. 99999 does not fit sixteen
// bits and gives no port rather than a wrapped one, and a line that repeats the phrase gives none
// either.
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
  // The 1 is the number of readers that will report; the channel counts as disconnected once that
  // many are done.
  auto ports = std::make_shared<PortChannel>(1);
  auto figures = std::make_shared<SharedFigures>();
  auto ring = std::make_shared<OutputRing>();
  // The reader thread takes ownership of the read end, so the test itself closes only the write
  // end.
  std::thread reader(sidecar_output_reader, UniqueFd(fds[0]), ports, figures, ring);
  std::string out = "listening on 127.0.0.1:1111\r\nlistening on 127.0.0.1:2222\n"
                    "load_tensors:   CPU model buffer size =   5.00 MiB\n";
  for (int i = 0; i < 45; ++i) out += "line " + std::to_string(i) + "\r\n";
  out += "bad \xff line\nafter\n";
  ASSERT_EQ(::write(fds[1], out.data(), out.size()), static_cast<ssize_t>(out.size()));
  ::close(fds[1]);
  // The join can return because the write end is closed: the reader sees end of file once the pipe
  // is empty.
  reader.join();
  // No waiting is needed, since the joined reader has already sent what it found; the later port
  // 2222 must not replace 1111.
  auto got = ports->receive_for(std::chrono::milliseconds(0));
  EXPECT_EQ(got.port, 1111);
  // A line that is not UTF-8 is kept with U+FFFD in place of the bad byte, and reading goes on.
  auto lines = ring->lines();
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines.front(), "line 7");
  // 38 numbered lines, 7 to 44, fill the indexes 0 to 37, so the repaired line is at 38 and
  // "after" at 39.
  EXPECT_EQ(lines[38], "bad \xEF\xBF\xBD line");
  EXPECT_EQ(lines.back(), "after");
  {
    velto_base::sync::LockGuard lock(figures->mutex);
    EXPECT_EQ(figures->figures.buffers.size(), 1u);
  }
  // The channel closes once its only reader ended.
  auto empty = std::make_shared<PortChannel>(1);
  empty->sender_done();
  EXPECT_TRUE(empty->receive_for(std::chrono::milliseconds(0)).disconnected);
}

TEST(SidecarOutput, ReaderGoesOnPastBadBytesAndEndlessLines) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto ports = std::make_shared<PortChannel>(1);
  auto ring = std::make_shared<OutputRing>();
  std::thread reader(sidecar_output_reader, UniqueFd(fds[0]), ports, std::make_shared<SharedFigures>(), ring);
  // The byte 0xC3 opens a two-byte UTF-8 sequence, but "(" cannot continue it, so only the first
  // byte is replaced. The run of x is ten bytes over the limit and comes out as two lines, and
  // "tail" has no newline yet must still be kept.
  const std::string out = "\xc3(\n" + std::string(kMaxOutputLine + 10, 'x') + "\nlistening on 127.0.0.1:3333\ntail";
  std::thread writer([&] {
    ASSERT_EQ(::write(fds[1], out.data(), out.size()), static_cast<ssize_t>(out.size()));
    ::close(fds[1]);
  });
  writer.join();
  reader.join();
  EXPECT_EQ(ports->receive_for(std::chrono::milliseconds(0)).port, 3333);
  const std::vector<std::string> expected = {"\xEF\xBF\xBD(", std::string(kMaxOutputLine, 'x'), std::string(10, 'x'),
                                             "listening on 127.0.0.1:3333", "tail"};
  EXPECT_EQ(ring->lines(), expected);
}

// A loopback listener whose one connection gets `answer` and is then held open until the
// object goes.
class OddPeer {
 public:
  // Binding with port 0 lets the kernel pick a free port, which getsockname then reads back. The
  // socket listens before the constructor returns, so a client may connect even if the thread has
  // not reached accept yet.
  explicit OddPeer(std::function<void(int fd, const std::atomic<bool>& done)> answer) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(listener_, 1);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int c = ::accept(listener_, nullptr, nullptr);
      char buf[256];
      (void)!::read(c, buf, sizeof buf);
      answer(c, done_);
      while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      ::close(c);
    });
  }
  // The flag has to be set before the join, or the thread would go on sleeping. Each peer also
  // needs one client to connect, because accept has no time limit and the join waits for it.
  ~OddPeer() {
    done_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
};

TEST(SidecarOutput, HealthCheckIsBoundedInSizeAndTime) {
  // A status line that never ends: cut after kMaxStatusLine bytes.
  OddPeer endless([](int fd, const std::atomic<bool>&) {
    // One MiB without a line end. The checker may hang up while it is being sent, and MSG_NOSIGNAL
    // turns that into a failed send instead of a signal that ends the test program.
    const std::string junk = "HTTP/1.1 " + std::string(1 << 20, 'x');
    (void)!::send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  });
  auto cut = sidecar_health_check(endless.port());
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().starts_with("unparseable HTTP status line: \"HTTP/1.1 xxx")) << cut.error().substr(0, 80);
  // The 100 spare bytes leave room for the wording around the quoted piece of the status line.
  EXPECT_LT(cut.error().size(), kMaxStatusLine + 100);

  // A peer that trickles a byte now and then never ends its line: the whole check has a limit.
  OddPeer trickle([](int fd, const std::atomic<bool>& done) {
    while (!done && ::send(fd, "H", 1, MSG_NOSIGNAL) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  // With a byte about every 20 ms, a limit on each single read would never run out; only a limit
  // on the whole check ends this at 300 ms.
  auto slow = sidecar_health_check(trickle.port(), std::chrono::milliseconds(300));
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "reading from port " + std::to_string(trickle.port()) + " timed out");
}

TEST(SidecarOutput, HealthCheck) {
  velto_base::testing::LoopbackHttpServer s;
  // The handler captures this by reference, so changing it changes the next answer.
  int status = 200;
  s.server().Get("/health", [&](const httplib::Request&, httplib::Response& res) { res.status = status; });
  EXPECT_EQ(sidecar_health_check(static_cast<std::uint16_t>(s.port())), 200);
  status = 503;
  // A 503 comes back as a status value, not as an error; errors are for when no status could be
  // read.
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
  // The message shows the line end as visible backslash escapes, so it stays on one line.
  EXPECT_EQ(bad.error(), "unparseable HTTP status line: \"hello\\r\\n\"");

  const int closed_port = s.port();
  s.server().stop();
  (void)closed_port;
}

TEST(StartCell, PublishWaitAndAbandon) {
  velto_base::clock::ManualClock clock;
  auto counter = std::make_shared<std::atomic<std::uint64_t>>(0);
  StartCell cell(counter);
  // With a zero wait the deadline is already reached at the first look, so the call returns
  // without sleeping and counts the start as abandoned.
  auto timed_out = cell.wait(std::chrono::milliseconds(0), clock);
  ASSERT_TRUE(std::holds_alternative<LocalRuntimeError>(timed_out));
  EXPECT_EQ(std::get<LocalRuntimeError>(timed_out),
            (LocalRuntimeError{"the local model server was still starting after 0 ms", {}, LocalFailureKind::ReadyTimeout}));
  EXPECT_EQ(counter->load(), 1u);

  // The clock moves once the waiter has read it for its deadline.
  const auto reads = clock.monotonic_reads();
  auto waiter = std::async(std::launch::async, [&] { return cell.wait(std::chrono::milliseconds(3500), clock); });
  EXPECT_TRUE(velto_base::testing::eventually([&] { return clock.monotonic_reads() > reads; }));
  clock.advance(std::chrono::milliseconds(3500));
  const bool ended = waiter.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  EXPECT_TRUE(ended) << "the wait ran on past its deadline";
  // Without this jump a waiter that missed its deadline would block the get below, and the test
  // would hang instead of failing.
  if (!ended) clock.advance(std::chrono::hours(1));
  EXPECT_EQ(std::get<LocalRuntimeError>(waiter.get()).message, "the local model server was still starting after 3500 ms");
  EXPECT_EQ(counter->load(), 1u);  // a start counts once

  // Publishing takes back the one count this cell added. The second publish neither replaces the
  // result nor lowers the counter again.
  cell.publish(LocalRuntimeError{"first", {}, LocalFailureKind::SpawnFailed});
  EXPECT_EQ(counter->load(), 0u);
  cell.publish(LocalRuntimeError{"second", {}, LocalFailureKind::SpawnFailed});
  EXPECT_EQ(std::get<LocalRuntimeError>(cell.wait(std::chrono::seconds(1), clock)).message, "first");

  // A cell nobody gave up on must leave the shared counter alone when it publishes.
  StartCell quiet(counter);
  quiet.publish(SidecarEndpoint{"http://127.0.0.1:1/v1", "m", {}, nullptr, 1, 1});
  EXPECT_EQ(counter->load(), 0u);
  // A result that is already there is returned even with no time to wait, as it is looked for
  // before the deadline.
  EXPECT_EQ(std::get<SidecarEndpoint>(quiet.wait(std::chrono::seconds(0), clock)).alias, "m");
}

}  // namespace
}  // namespace velto_core::llm::local_runtime
