// The assistant connection: tool calls through the relay loop to the in-app server over a real
// store, the relay's forwarding rate, pipelined requests, and how long closing takes while a
// client never reads. Figures only; nothing here asserts them.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

#include "velto_app_lib/assistant/listener.hpp"
#include "velto_app_lib/assistant/testing/assistant_rig.hpp"
#include "velto_relay/endpoint.hpp"
#include "velto_relay/relay_loop.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velto_app_lib::assistant;

// A fresh temporary directory that is deleted with its contents on destruction. Errors from the
// deletion go into an ignored error_code instead of being thrown from the destructor.
struct Folder {
  Folder() {
    std::string t = (fs::temp_directory_path() / "velto_assistant_bench_XXXXXX").string();
    // mkdtemp overwrites the X's in place, so the path is taken from `t` only after the call.
    if (!::mkdtemp(t.data())) std::abort();
    path = t;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

// The in-app server on a sample store, and the relay loop between two socket pairs.
class Rig {
 public:
  explicit Rig(const testing::SampleStore& sample) {
    auto host = std::make_shared<testing::FakeHost>(testing::sample_store(dir_.path / "meetings", sample));
    auto board = std::make_shared<AssistantConnectionBoard>(nullptr, velto_base::clock::real_clock());
    // Started before the relay thread, so the server is already listening when the relay connects
    // to the folder.
    auto l = AssistantListener::start(dir_.path / "ai.velto.app", ListenerParts{host, std::make_shared<AssistantGate>(), board});
    if (!l) std::abort();
    listener_ = std::move(*l);
    // The bench keeps index 0 of both pairs and the relay gets index 1: requests go from in_[0] to
    // in_[1], answers from out_[1] to out_[0].
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in_) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, out_) != 0) std::abort();
    relay_ = std::thread([this] { velto_relay::run_relay_fds(in_[1], out_[1], 2, dir_.path / "ai.velto.app", velto_base::clock::real_clock()); });
    // Blocks until the answer is back, so the handshake and the connection are finished before a
    // benchmark starts timing.
    ask(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"bench"}}})");
  }
  ~Rig() {
    ::shutdown(in_[0], SHUT_WR);
    // The shutdown above gives the relay the end of its input, which lets it finish. The
    // descriptors are closed only after the join because the relay thread uses two of them until
    // then.
    relay_.join();
    for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
  }
  // Every line written at once by one thread while this one reads the answers: as many answers
  // as lines come back.
  std::size_t pipeline(const std::string& lines, std::size_t count) {
    // Writing needs its own thread: socket buffers are finite, and one thread that wrote
    // everything first could block on full requests while the other side blocks on unread answers.
    std::thread writer([&] {
      if (::write(in_[0], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) std::abort();
    });
    std::size_t answers = 0;
    // Lines left over from an earlier ask() count as answers too.
    for (const char c : pending_) answers += c == '\n';
    pending_.clear();
    char buf[65536];
    while (answers < count) {
      const ssize_t n = ::read(out_[0], buf, sizeof(buf));
      if (n <= 0) std::abort();
      // An answer is counted by its newline, so reads may split lines anywhere. The result can
      // exceed `count` if more lines arrive in the last read, which is why the caller compares for
      // equality.
      answers += static_cast<std::size_t>(std::count(buf, buf + n, '\n'));
    }
    writer.join();
    return answers;
  }
  // One request line in, one answer line out.
  std::string ask(const std::string& request) {
    const std::string line = request + "\n";
    if (::write(in_[0], line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    for (;;) {
      // One read may bring half a line or several lines. The rest stays in pending_ for the next
      // call. Answers are not matched by id, so only one request may be outstanding when this is
      // used.
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string answer = pending_.substr(0, nl + 1);
        pending_.erase(0, nl + 1);
        return answer;
      }
      char buf[65536];
      const ssize_t n = ::read(out_[0], buf, sizeof(buf));
      if (n <= 0) std::abort();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  // Declared first and so destroyed last: the listener that works inside this folder is gone
  // before the folder is deleted.
  Folder dir_;
  std::unique_ptr<AssistantListener> listener_;
  int in_[2]{}, out_[2]{};
  std::thread relay_;
  std::string pending_;
};

// Times whole round trips, one request at a time, and reports percentiles instead of only the
// mean. `bytes` keeps the size of the last answer, newline included.
void timed_calls(benchmark::State& state, Rig& rig, const std::string& request) {
  std::vector<double> ms;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    bytes = rig.ask(request).size();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // Index into the sorted times: 200 samples give 100, 190 and 198; 100 samples give 50, 95 and
  // 99, the last being the slowest call. At least one sample is needed.
  state.counters["p50_ms"] = ms[ms.size() / 2];
  state.counters["p95_ms"] = ms[ms.size() * 95 / 100];
  state.counters["p99_ms"] = ms[ms.size() * 99 / 100];
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}

void BM_ListMeetingsThroughRelay_1000Meetings(benchmark::State& state) {
  testing::SampleStore sample;
  sample.meetings = 1000;
  sample.paragraphs = 2;
  // Building the store and connecting happen here, outside the timed loop.
  Rig rig(sample);
  timed_calls(state, rig, R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_list_meetings","arguments":{}}})");
}
// The fixed iteration count also sets how many samples the percentiles rest on.
BENCHMARK(BM_ListMeetingsThroughRelay_1000Meetings)->Unit(benchmark::kMillisecond)->Iterations(200);

void BM_TranscriptFirstPage_TwoHourMeeting(benchmark::State& state) {
  // Two hours of talk: an utterance about every five seconds.
  testing::SampleStore sample;
  sample.meetings = 1;
  // 1,440 paragraphs at five seconds each make 7,200 seconds, which is two hours.
  sample.paragraphs = 1440;
  sample.words = 14;
  Rig rig(sample);
  timed_calls(state, rig,
              R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"velto_get_transcript","arguments":{"meeting_id":")" +
                  testing::meeting_id(0) + R"("}}})");
}
BENCHMARK(BM_TranscriptFirstPage_TwoHourMeeting)->Unit(benchmark::kMillisecond)->Iterations(100);

void BM_RelayForwarding_1KBLines(benchmark::State& state) {
  Folder dir;
  const fs::path folder = dir.path / "ai.velto.app";
  // No in-app server here: the bench itself plays the application. The endpoint is opened before
  // the relay starts so that there is something to connect to.
  auto endpoint = velto_relay::open_assistant_endpoint(folder);
  if (!endpoint) std::abort();
  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, in) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, out) != 0) std::abort();
  std::thread relay([&] { velto_relay::run_relay_fds(in[1], out[1], 2, folder, velto_base::clock::real_clock()); });
  // The relay connects at once; the application's side reads what it forwards.
  pollfd p{endpoint->listener(), POLLIN, 0};
  ::poll(&p, 1, 5000);
  auto conn = velto_relay::accept_same_user(endpoint->listener());
  if (!conn || !*conn) std::abort();
  const int app = (*conn)->get();
  std::string line = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"note":")";
  // Pads the line to 1,023 bytes in all; the 4 taken off make room for the closing quote, the two
  // braces and the newline.
  line += std::string(1023 - line.size() - 4, 'x') + "\"}}\n";
  std::string batch;
  // 256 lines of 1,023 bytes are 261,888 bytes. Each iteration sends this 64 times, 16,760,832
  // bytes, just under 16 MiB.
  for (int i = 0; i < 256; ++i) batch += line;
  std::vector<char> sink(1 << 20);
  for (auto _ : state) {
    std::size_t read = 0;
    std::thread writer([&] {
      for (int k = 0; k < 64; ++k) {
        if (::write(in[0], batch.data(), batch.size()) != static_cast<ssize_t>(batch.size())) std::abort();
      }
    });
    // Ends on a byte count, so it relies on the relay passing on as many bytes as it was given;
    // with fewer, this read would wait for more.
    while (read < 64 * batch.size()) {
      const ssize_t n = ::read(app, sink.data(), sink.size());
      if (n <= 0) std::abort();
      read += static_cast<std::size_t>(n);
    }
    writer.join();
    // SetBytesProcessed replaces the total, so the earlier sum is added back in.
    state.SetBytesProcessed(state.bytes_processed() + static_cast<std::int64_t>(read));
  }
  ::shutdown(in[0], SHUT_WR);
  ::shutdown(app, SHUT_RDWR);
  // Both sides were shut down first, so the relay meets the end of its input and of its connection
  // before this waits for it.
  relay.join();
  for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
}
BENCHMARK(BM_RelayForwarding_1KBLines)->Unit(benchmark::kMillisecond)->Iterations(20);

// 2,000 requests for a meeting written at once through the relay, the client reading as it writes.
void BM_PipelinedGetMeeting_2000(benchmark::State& state) {
  Rig rig(testing::SampleStore{});
  constexpr std::size_t kRequests = 2000;
  std::string lines;
  // Ids start at 1 because the rig's initialize request used 0. The meetings asked for cycle
  // through 1, 2, 0.
  for (std::size_t i = 1; i <= kRequests; ++i) {
    lines += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"velto_get_meeting","arguments":{"meeting_id":")" + testing::meeting_id(i % 3) +
             R"("}}})" "\n";
  }
  for (auto _ : state) {
    // The same text is sent in each iteration, so ids repeat; only the number of answers is
    // checked.
    if (rig.pipeline(lines, kRequests) != kRequests) std::abort();
  }
  // Ten iterations of 2,000 make 20,000 items, so the rate shown is requests per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRequests));
  state.counters["request_bytes"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_PipelinedGetMeeting_2000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Closing the listener (as Access off, the wipe and quitting do) while a connected assistant
// asks for large pages and never reads: the time from the close to its end.
void BM_CloseWithAClientThatNeverReads(benchmark::State& state) {
  Folder dir;
  testing::SampleStore sample;
  sample.meetings = 1;
  sample.paragraphs = 2000;
  sample.words = 20;
  // One host serves all iterations, while the listener, gate and board are new each time.
  auto host = std::make_shared<testing::FakeHost>(testing::sample_store(dir.path / "meetings", sample));
  std::string ask;
  for (int i = 1; i <= 8; ++i) {
    ask += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
           R"(,"method":"tools/call","params":{"name":"velto_get_transcript","arguments":{"meeting_id":")" + testing::meeting_id(0) +
           R"(","max_chars":99000}}})" "\n";
  }
  std::vector<double> ms;
  for (auto _ : state) {
    state.PauseTiming();
    auto board = std::make_shared<AssistantConnectionBoard>(nullptr, velto_base::clock::real_clock());
    auto l = AssistantListener::start(dir.path / "ai.velto.app", ListenerParts{host, std::make_shared<AssistantGate>(), board});
    if (!l) std::abort();
    auto c = velto_relay::connect_assistant_socket(dir.path / "ai.velto.app");
    if (c.kind != velto_relay::ConnectKind::Connected) std::abort();
    // The host's call count carries on across iterations, so the wait below is relative to it:
    // from 8 it waits for 16.
    const std::size_t before = host->calls_seen();
    // Sent straight to the server without a relay. MSG_NOSIGNAL turns a closed peer into an error
    // return instead of a SIGPIPE that ends the process.
    if (::send(c.socket.get(), ask.data(), ask.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(ask.size())) std::abort();
    // Holds the clock until all eight calls have reached the host, so the close meets a busy
    // connection and not an idle one.
    host->wait_for_calls(before + 8);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    // Destroys the listener, which is the step being measured. `c` stays open and unread until the
    // iteration ends.
    l->reset();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // The slowest of the ten closes; a single slow one would hardly show in an average.
  state.counters["max_ms"] = ms.back();
}
BENCHMARK(BM_CloseWithAClientThatNeverReads)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
