/*
 * Drives the relay core through a scripted RelayIo and a hand-moved clock, so that retries,
 * queueing, handshake replay and draining are checked without real waiting. The tests pass the
 * current clock value into the core with each event, then read the effects back from the lines
 * FakeIo recorded and from the core's phase, queue and status. The last test runs the whole relay
 * over real sockets instead, with threads on both sides, and counts the bytes that arrive.
 */
#include "velto_relay/relay_loop.hpp"

#include <deque>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_relay/endpoint.hpp"

namespace velto_relay {
namespace {

using namespace std::chrono_literals;

// The OS side as a script: what each connection attempt gives, and every line written.
struct FakeIo final : RelayIo {
  // Taken from the front, one for each connect(). A test pushes a result just before the advance
  // whose retry should find it, because an earlier attempt would use it up.
  std::deque<AttemptResult> attempts;  // empty: Unavailable
  std::vector<std::string> stdout_lines, pipe_lines, stderr_lines;
  int connects = 0, drops = 0;
  // While pipe_write_ok is false, write_pipe reports failure and records nothing, so pipe_lines
  // holds just the accepted lines.
  bool pipe_write_ok = true, shut = false;

  Attempt connect() override {
    ++connects;
    if (attempts.empty()) return {};
    auto r = attempts.front();
    attempts.pop_front();
    // The refusal text goes along with Refused alone; the core then prints it on the error stream
    // with a newline added.
    return {r, r == AttemptResult::Refused ? refusal : std::string()};
  }
  std::string refusal = "Velto's assistant connection belongs to another user.";
  bool write_stdout(std::string_view l) override {
    stdout_lines.emplace_back(l);
    return true;
  }
  bool write_pipe(std::string_view l) override {
    if (pipe_write_ok) pipe_lines.emplace_back(l);
    return pipe_write_ok;
  }
  void drop_pipe() override { ++drops; }
  void shutdown_pipe_write() override { shut = true; }
  void write_stderr(std::string_view l) override { stderr_lines.emplace_back(l); }
};

// The newline is part of every line here, since the tests compare whole lines byte for byte. The
// id 0 is why answer(0) completes a replayed handshake.
const std::string kInit = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\n";
const std::string kInited = R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n";
std::string call(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{}})" "\n"; }
std::string answer(int id) { return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{}})" "\n"; }
std::string not_running(int id) {
  // The expected line comes from not_running_line itself, so the tests fix which id is answered
  // and when, not the wording.
  auto v = velto_base::json::parse(std::to_string(id));
  return not_running_line(*v);
}

class Relay : public ::testing::Test {
 protected:
  // Ticks whatever is due up to `by`, in steps of the core's own deadlines.
  void advance(std::chrono::milliseconds by) {
    // The end is fixed before the loop, because the clock moves inside it.
    const auto end = clock.monotonic() + by;
    for (;;) {
      auto due = core.deadline();
      // A deadline exactly at the end still counts as due. That lets a test step to 29'999 ms, see
      // nothing, and get the window's end with 1 ms more.
      if (!due || *due > end) break;
      // A deadline already past would give a negative step; it is ticked at the present time
      // instead. The loop relies on each tick moving or clearing the deadline that was due.
      clock.advance(std::max(*due - clock.monotonic(), std::chrono::nanoseconds(0)));
      core.tick(clock.monotonic());
      if (core.phase() == RelayCore::Phase::Ended) return;
    }
    // Covers what is left after the last deadline, so successive calls add up exactly.
    clock.advance(end - clock.monotonic());
  }
  velto_base::clock::ManualClock clock;
  FakeIo io;
  // Holds on to io, so io must stay declared before it. The default settings set the times the
  // tests count on, such as the 250 ms retry and the 30 s window.
  RelayCore core{io, RelaySettings{}};
};

TEST_F(Relay, WhileAwayAnswersTheHandshakeAndListingsItself) {
  core.start(clock.monotonic());
  ASSERT_EQ(core.phase(), RelayCore::Phase::Waiting);
  core.client_line(kInit, clock.monotonic());
  core.client_line(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})" "\n", clock.monotonic());
  core.client_line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n", clock.monotonic());
  core.client_line(R"({"jsonrpc":"2.0","id":3,"method":"server/discover"})" "\n", clock.monotonic());
  core.client_line("\n", clock.monotonic());
  core.client_line(kInited, clock.monotonic());
  // Six lines went in, but the blank one and the notification carry no id to answer.
  ASSERT_EQ(io.stdout_lines.size(), 4u);
  EXPECT_NE(io.stdout_lines[0].find(R"("protocolVersion":"2025-06-18")"), std::string::npos);
  EXPECT_NE(io.stdout_lines[1].find("velto_list_meetings"), std::string::npos);
  EXPECT_EQ(io.stdout_lines[2], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // No time has passed since start, so this request is turned away at once and not queued as a
  // tools/call is.
  EXPECT_EQ(io.stdout_lines[3], not_running(3));
}

TEST_F(Relay, AQueuedCallReachesTheAppThatComesWithinTheWindowAfterTheReplayedHandshake) {
  core.start(clock.monotonic());
  core.client_line(kInit, clock.monotonic());
  core.client_line(kInited, clock.monotonic());
  core.client_line(call(7), clock.monotonic());
  // Stays inside the 30 s window: at four attempts a second, 29 s make about 116 retries.
  advance(29s);
  EXPECT_EQ(io.stdout_lines.size(), 1u);  // only the initialize answer
  EXPECT_GT(io.connects, 100);            // every 250 ms
  io.attempts.push_back(AttemptResult::Connected);
  advance(250ms);
  ASSERT_EQ(core.phase(), RelayCore::Phase::Handshaking);
  // Only the initialize line has gone out; the notification and the call wait until the app has
  // answered it.
  ASSERT_EQ(io.pipe_lines, std::vector<std::string>{kInit});
  // A notification has no id, so it does not complete the handshake; the answer with id 0 does.
  core.pipe_line(R"({"jsonrpc":"2.0","method":"notifications/message"})" "\n", clock.monotonic());
  core.pipe_line(answer(0), clock.monotonic());
  ASSERT_EQ(core.phase(), RelayCore::Phase::Relaying);
  EXPECT_EQ(io.pipe_lines, (std::vector<std::string>{kInit, kInited, call(7)}));
  EXPECT_EQ(io.stdout_lines.size(), 1u);  // the app's handshake lines stay with the relay
  core.pipe_line(answer(7), clock.monotonic());
  EXPECT_EQ(io.stdout_lines.back(), answer(7));
}

TEST_F(Relay, TheWindowEndAnswersTheQueueAndLaterCallsAtOnce) {
  core.start(clock.monotonic());
  core.client_line(call(1), clock.monotonic());
  core.client_line(call(2), clock.monotonic());
  advance(29'999ms);
  EXPECT_TRUE(io.stdout_lines.empty());
  advance(1ms);
  // Queued calls are answered in the order they came.
  EXPECT_EQ(io.stdout_lines, (std::vector<std::string>{not_running(1), not_running(2)}));
  core.client_line(call(3), clock.monotonic());
  EXPECT_EQ(io.stdout_lines.back(), not_running(3));
}

TEST_F(Relay, ALostConnectionAnswersEveryPendingRequestAndOpensANewWindow) {
  // Scripted before start, so the first attempt connects. No initialize was seen, so there is
  // nothing to replay and lines pass straight through.
  io.attempts.push_back(AttemptResult::Connected);
  core.start(clock.monotonic());
  core.client_line(call(1), clock.monotonic());
  core.client_line(call(1), clock.monotonic());
  core.client_line(call(2), clock.monotonic());
  core.pipe_line(answer(9), clock.monotonic());  // no such request: passed on, nothing removed
  core.pipe_line(answer(1), clock.monotonic());  // both of id 1
  core.client_line(call(3), clock.monotonic());
  core.pipe_ended(clock.monotonic());
  // Id 1 is missing from the not-running answers because its one answer cleared both entries.
  EXPECT_EQ(io.stdout_lines, (std::vector<std::string>{answer(9), answer(1), not_running(2), not_running(3)}));
  EXPECT_EQ(core.phase(), RelayCore::Phase::Waiting);
  core.client_line(call(4), clock.monotonic());
  // The script is empty again, so the retries fail and call 4 is still queued.
  advance(29s);
  EXPECT_EQ(core.queued(), 1u);
}

TEST_F(Relay, AFailedReplayKeepsTheQueueAndRetries) {
  core.start(clock.monotonic());
  core.client_line(kInit, clock.monotonic());
  core.client_line(call(5), clock.monotonic());
  io.attempts.push_back(AttemptResult::Connected);
  advance(250ms);
  ASSERT_EQ(core.phase(), RelayCore::Phase::Handshaking);
  // The handshake has its own limit, well inside the 30 s window, so the call can outlive a failed
  // replay.
  advance(5s);  // no answer to the replayed initialize
  EXPECT_EQ(core.phase(), RelayCore::Phase::Waiting);
  EXPECT_EQ(io.drops, 1);
  EXPECT_EQ(core.queued(), 1u);
  io.attempts.push_back(AttemptResult::Connected);
  advance(250ms);
  core.pipe_line(answer(0), clock.monotonic());
  EXPECT_EQ(io.pipe_lines.back(), call(5));
}

TEST_F(Relay, EndsAndRefusals) {
  {
    FakeIo io2;
    io2.attempts.push_back(AttemptResult::Refused);
    RelayCore c(io2, {});
    c.start(clock.monotonic());
    // A refusal ends the relay on the first attempt, where Unavailable would lead to retries.
    EXPECT_EQ(c.phase(), RelayCore::Phase::Ended);
    EXPECT_EQ(c.status(), 1);
    EXPECT_EQ(io2.stderr_lines, std::vector<std::string>{"Velto's assistant connection belongs to another user.\n"});
  }
  {
    FakeIo io2;
    RelayCore c(io2, {});
    c.start(clock.monotonic());
    c.client_line(call(1), clock.monotonic());
    c.client_ended(clock.monotonic());
    EXPECT_EQ(c.status(), 0);
    // The client has gone, so the queued call is dropped without an answer and the status is still
    // 0.
    EXPECT_TRUE(io2.stdout_lines.empty());
  }
  {
    // Draining: answers within the bound still reach the client.
    FakeIo io2;
    io2.attempts.push_back(AttemptResult::Connected);
    RelayCore c(io2, {});
    c.start(clock.monotonic());
    c.client_line(call(1), clock.monotonic());
    c.client_ended(clock.monotonic());
    // Only the write side is shut, so the app's answers can still come back.
    EXPECT_TRUE(io2.shut);
    c.pipe_line(answer(1), clock.monotonic());
    EXPECT_EQ(io2.stdout_lines, std::vector<std::string>{answer(1)});
    // advance() drives the fixture's core alone, so this one is ticked by hand.
    clock.advance(2s);
    c.tick(clock.monotonic());
    EXPECT_EQ(c.phase(), RelayCore::Phase::Ended);
    EXPECT_EQ(c.status(), 0);
  }
}

TEST_F(Relay, AnOverLongLineIsAnsweredByIdOrEndsTheRelay) {
  io.attempts.push_back(AttemptResult::Connected);
  core.start(clock.monotonic());
  // The cut-off text is not valid JSON, yet the id is found in what is there, so the request can
  // be refused by id.
  core.client_too_long(R"({"jsonrpc":"2.0","id":44,"method":"tools/call","params":{"x":"aaaa)", clock.monotonic());
  ASSERT_EQ(io.stdout_lines.size(), 1u);
  EXPECT_NE(io.stdout_lines[0].find(R"("code":-32600)"), std::string::npos);
  EXPECT_NE(io.stdout_lines[0].find(R"("id":44)"), std::string::npos);
  EXPECT_TRUE(io.pipe_lines.empty());
  // No id can be found in this beginning, so nobody could be answered and the relay ends.
  core.client_too_long(R"({"params":{"x":"aaaa)", clock.monotonic());
  EXPECT_EQ(core.phase(), RelayCore::Phase::Ended);
  EXPECT_EQ(core.status(), 1);
}

// Sends all of `bytes` from its own thread; a shut-down socket ends it early.
std::thread send_all(int fd, std::string bytes) {
  // The thread owns its copy of the bytes, so the caller's string may go; the descriptor must stay
  // open until the join.
  return std::thread([fd, bytes = std::move(bytes)] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer
      // into an error return; a SIGPIPE would end the test program.
      const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  });
}

// Reads until `want` bytes have come or nothing has come for ten seconds.
std::size_t read_up_to(int fd, std::size_t want) {
  std::size_t got = 0;
  std::vector<char> buf(1 << 16);
  while (got < want) {
    pollfd p{fd, POLLIN, 0};
    // A timeout (0) and an error (-1) both stop the reading, so a stalled relay shows as a short
    // count and not as a hung test.
    if (::poll(&p, 1, 10'000) != 1) break;
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

// Both ways at once, with outboxes far smaller than what passes, and peers that read as fast as
// they can: each outbox fills and is emptied in one write many times over, and every byte still
// arrives.
TEST(RelayOverSockets, ForwardsEveryByteBothWaysThroughOutboxesThatFillAndEmpty) {
  velto_base::testing::TempDir dir;
  const std::filesystem::path folder = dir.path() / "ai.velto.app";
  auto endpoint = open_assistant_endpoint(folder);
  ASSERT_TRUE(endpoint) << endpoint.error();
  // Index 0 is the client's end of each pair, index 1 the relay's.
  int in[2], out[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, in), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, out), 0);
  RelaySettings settings;
  settings.outbox_bound = 4096;
  settings.drain_bound = std::chrono::milliseconds(100);
  // Captures by reference: the settings, folder and descriptors must last until relay.join().
  std::thread relay([&] { (void)run_relay_fds(in[1], out[1], 2, folder, velto_base::clock::real_clock(), settings); });
  pollfd p{endpoint->listener(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10'000), 1);
  auto conn = accept_same_user(endpoint->listener());
  ASSERT_TRUE(conn && *conn);
  const int app = (*conn)->get();

  std::string line = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"note":")";
  // The 4 is the closing quote, two braces and newline, so a line is 1023 bytes. Four lines take
  // 4092 of the outbox's 4096 bytes, and 2048 lines are 2,095,104 bytes each way.
  line += std::string(1023 - line.size() - 4, 'x') + "\"}}\n";
  std::string lines;
  for (int i = 0; i < 2048; ++i) lines += line;
  // The writers need their own threads: a blocking send of this much would wait for a reader that
  // had not started.
  std::thread client_writes = send_all(in[0], lines);
  std::thread app_writes = send_all(app, lines);
  std::size_t to_client = 0;
  std::thread client_reads([&] { to_client = read_up_to(out[0], lines.size()); });
  const std::size_t to_app = read_up_to(app, lines.size());
  // to_client is written by the other thread, so it may be read only after this join.
  client_reads.join();
  EXPECT_EQ(to_app, lines.size());
  EXPECT_EQ(to_client, lines.size());

  // Must come before the joins: it frees a sender still blocked and gives the relay its end of
  // input.
  for (int fd : {in[0], app}) ::shutdown(fd, SHUT_RDWR);
  client_writes.join();
  app_writes.join();
  relay.join();
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}

}  // namespace
}  // namespace velto_relay
