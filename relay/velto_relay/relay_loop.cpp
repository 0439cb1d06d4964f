/*
 * Keeps an assistant client's JSON-RPC session alive while the application's socket comes and
 * goes. run_relay_fds reads both sides into a Source each, and deliver hands RelayCore one
 * buffered line or end at a time. The core decides by phase and writes through FdIo, which queues
 * the bytes in an Outbox until the loop flushes them. A lost connection leads from Relaying to
 * Waiting, then through Handshaking, where the client's recorded initialize is replayed, back to
 * Relaying. A write failure is found at a flush and reaches the core on a later turn of the loop,
 * so a successful write call means queued, not sent.
 */
#include "velto_relay/relay_loop.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <climits>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "velto_relay/endpoint.hpp"
#include "velto_relay/line_reader.hpp"

namespace velto_relay {

namespace {
constexpr std::string_view kNoIdTooLong = "Velto's assistant relay received a line longer than 16 MiB without a request id and stopped.";
}  // namespace

bool RelayCore::out(std::string_view line) { return io_.write_stdout(line); }

// Drops the connection just in the phases that hold one. Ended is what stops the loop in
// run_relay_fds.
void RelayCore::end(int status) {
  if (phase_ == Phase::Handshaking || phase_ == Phase::Relaying || phase_ == Phase::Draining) io_.drop_pipe();
  status_ = status;
  phase_ = Phase::Ended;
}

// A refusal is final: unlike Unavailable it schedules no further attempt, and the relay exits with
// 1.
void RelayCore::refused(const Attempt& attempt) {
  io_.write_stderr((attempt.refusal.empty() ? std::string(kRefusedText) : attempt.refusal) + "\n");
  phase_ = Phase::Ended;
  status_ = 1;
}

void RelayCore::output_failed() {
  if (phase_ != Phase::Ended) end(0);
}

// A connection made here goes straight to Relaying: no handshake has been recorded yet, so the
// client's own initialize passes through.
void RelayCore::start(MonoTime now) {
  const Attempt a = io_.connect();
  switch (a.result) {
    case AttemptResult::Connected: phase_ = Phase::Relaying; break;
    case AttemptResult::Unavailable: enter_waiting(now); break;
    case AttemptResult::Refused: refused(a); break;
  }
}

// The first attempt is due at once. The window runs from here and not from each request: with the
// default 30 s, a request queued at 10 s is answered at 30 s, and one that comes at 31 s gets its
// error immediately.
void RelayCore::enter_waiting(MonoTime now) {
  phase_ = Phase::Waiting;
  window_end_ = now + settings_.queue_window;
  next_attempt_ = now;
  queue_.clear();
}

std::optional<MonoTime> RelayCore::deadline() const {
  switch (phase_) {
    // The window's end counts only while something is queued. Once it had passed with an empty
    // queue it would stay due for ever, and the loop would call tick again and again without
    // reaching poll.
    case Phase::Waiting: return queue_.empty() ? next_attempt_ : std::min(next_attempt_, window_end_);
    case Phase::Handshaking: return handshake_end_;
    case Phase::Draining: return drain_end_;
    default: return std::nullopt;
  }
}

void RelayCore::tick(MonoTime now) {
  switch (phase_) {
    case Phase::Waiting:
      // The attempt comes before the window check, so a connection made at the very end of the
      // window still takes the queue along. It can change the phase, which is why the next line
      // tests it again.
      if (now >= next_attempt_) attempt(now);
      if (phase_ == Phase::Waiting && !queue_.empty() && now >= window_end_) {
        while (!queue_.empty()) {
          const Queued q = std::move(queue_.front());
          queue_.pop_front();
          if (!out(not_running_line(q.id))) return end(0);
        }
      }
      break;
    case Phase::Handshaking:
      if (now >= handshake_end_) handshake_failed(now);
      break;
    case Phase::Draining:
      if (now >= drain_end_) end(0);
      break;
    default: break;
  }
}

void RelayCore::attempt(MonoTime now) {
  const Attempt a = io_.connect();
  switch (a.result) {
    case AttemptResult::Unavailable: next_attempt_ = now + settings_.attempt_interval; return;
    case AttemptResult::Refused: return refused(a);
    case AttemptResult::Connected: break;
  }
  phase_ = Phase::Handshaking;
  handshake_end_ = now + settings_.handshake_bound;
  // With a recorded initialize the queue stays put until the application answers the replay.
  // Without one there is no answer to wait for, and the queue goes out now.
  if (handshake_.initialize) {
    if (!io_.write_pipe(handshake_.initialize->second)) handshake_failed(now);
    return;
  }
  finish_handshake(now);
}

// Leaves queue_ and window_end_ alone, so failed handshakes do not lengthen a request's wait. If
// the window ends at 30 s and a handshake fails at 28 s, the next attempt is due at 28.25 s and
// the queue is still answered at 30 s.
void RelayCore::handshake_failed(MonoTime now) {
  io_.drop_pipe();
  phase_ = Phase::Waiting;
  next_attempt_ = now + settings_.attempt_interval;
}

void RelayCore::finish_handshake(MonoTime now) {
  // The notification has to precede the queued requests, as it did in the client's own session. A
  // failure here returns with the queue intact for the next attempt.
  if (handshake_.initialized && !io_.write_pipe(*handshake_.initialized)) return handshake_failed(now);
  pending_.clear();
  // All ids are recorded before the first line is written, so a failure at the second of three
  // still leaves three ids for pipe_lost to answer.
  for (const auto& q : queue_) pending_.push_back(q.id);
  for (const auto& q : queue_) {
    // A failed write shows as the connection's end at the next read; every pending id is answered then.
    if (!io_.write_pipe(q.line)) break;
  }
  queue_.clear();
  phase_ = Phase::Relaying;
}

// Requests in flight are answered with the not-running error and are not sent again over the next
// connection. Phase Start marks that the connection is already dropped, so that end does not drop
// it twice if the client's output fails meanwhile.
void RelayCore::pipe_lost(MonoTime now) {
  auto pending = std::move(pending_);
  pending_.clear();
  io_.drop_pipe();
  phase_ = Phase::Start;
  for (const auto& id : pending) {
    if (!out(not_running_line(id))) return end(0);
  }
  enter_waiting(now);
}

// Answers what the relay can by itself and holds other requests for the application while the
// window is open. Notifications and responses get no answer. The dereferences below rely on a
// Request envelope having both a method and an id.
void RelayCore::answer_waiting(const Envelope& env, std::string_view line, MonoTime now) {
  if (env.kind != EnvelopeKind::Request) return;
  const std::string& method = *env.method;
  std::string answer;
  if (method == "ping") {
    answer = result_line(*env.id, "{}");
  } else if (method == "initialize") {
    answer = result_line(*env.id, initialize_answer(read_initialize(line)));
  } else if (method == "server/discover") {
    // Answered with the error at once, even while the window is open.
    answer = not_running_line(*env.id);
  } else if (auto cached = cached_answer(method)) {
    answer = result_line(*env.id, *cached);
  } else if (now < window_end_) {
    // The line is copied because the view belongs to the caller, while the queue outlives this
    // call.
    queue_.push_back(Queued{*env.id, std::string(line)});
    return;
  } else {
    answer = not_running_line(*env.id);
  }
  if (!out(answer)) end(0);
}

void RelayCore::client_line(std::string_view line, MonoTime now) {
  const Envelope env = read_envelope(line);
  switch (phase_) {
    case Phase::Waiting:
      remember_handshake(handshake_, env, line);
      answer_waiting(env, line, now);
      break;
    case Phase::Relaying:
      // Recorded while relaying too, since a later reconnection has to replay the handshake the
      // application saw.
      remember_handshake(handshake_, env, line);
      // The id goes in before the write, so that if the write fails, pipe_lost answers this
      // request along with the others.
      if (env.kind == EnvelopeKind::Request) pending_.push_back(*env.id);
      if (!io_.write_pipe(line)) pipe_lost(now);
      break;
    default: break;
  }
}

void RelayCore::client_too_long(std::string_view prefix, MonoTime) {
  if (phase_ != Phase::Waiting && phase_ != Phase::Relaying) return;
  // With an id the client gets an error and the session goes on. Without one no answer could be
  // matched to the request, so the relay says so on standard error and ends.
  if (auto id = find_top_level_id(prefix)) {
    if (!out(error_line(*id, kTooLongCode, kTooLongText))) end(0);
    return;
  }
  io_.write_stderr(std::string(kNoIdTooLong) + "\n");
  end(1);
}

void RelayCore::client_ended(MonoTime now) {
  if (phase_ == Phase::Waiting) return end(0);
  if (phase_ != Phase::Relaying) return;
  // Only the sending direction closes. Answers still on their way are passed on while Draining,
  // until the application closes or drain_bound runs out.
  io_.shutdown_pipe_write();
  phase_ = Phase::Draining;
  drain_end_ = now + settings_.drain_bound;
}

void RelayCore::pipe_line(std::string_view line, MonoTime now) {
  switch (phase_) {
    case Phase::Handshaking: {
      const Envelope env = read_envelope(line);
      // The answer to the replay is not forwarded, as the client has already been answered. Other
      // lines that arrive during the handshake are dropped.
      if (env.kind == EnvelopeKind::Response && handshake_.initialize && same_value(*env.id, handshake_.initialize->first)) {
        finish_handshake(now);
      }
      break;
    }
    case Phase::Relaying: {
      const Envelope env = read_envelope(line);
      if (env.kind == EnvelopeKind::Response) {
        // same_value compares kinds as well, so an answer to 1 leaves a pending "1" in place. Ids
        // the client used twice go together.
        std::erase_if(pending_, [&](const velto_base::json::Value& id) { return same_value(id, *env.id); });
      }
      if (!out(line)) end(0);
      break;
    }
    case Phase::Draining:
      if (!out(line)) end(0);
      break;
    default: break;
  }
}

void RelayCore::pipe_ended(MonoTime now) {
  switch (phase_) {
    case Phase::Handshaking: handshake_failed(now); break;
    case Phase::Relaying: pipe_lost(now); break;
    case Phase::Draining: end(0); break;
    default: break;
  }
}

// ---- the program's driver over file descriptors ----

namespace {

// A pipe or terminal takes this much at once without blocking once poll says it is writable.
constexpr std::size_t kAtomicWrite = PIPE_BUF;
constexpr std::chrono::milliseconds kFinalFlush{2000};

// Blocks until everything is written, picking up after partial writes and interrupted calls.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool is_socket(int fd) {
  struct stat st{};
  return ::fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode);
}

// What a side still holds to write: lines wait here and go out as the descriptor takes them.
struct Outbox {
  // A threshold for taking more, not a cap: with one byte less than this pending, has_room is
  // still true and a whole line of any length may be added.
  std::size_t bound = 0;
  std::string bytes;
  std::size_t sent = 0;
  bool failed = false;

  std::size_t pending() const { return bytes.size() - sent; }
  bool has_room() const { return pending() < bound; }
  void clear() {
    bytes.clear();
    sent = 0;
  }
  void add(std::string_view line) {
    // Sent bytes are erased only when they make up at least half, which keeps the cost of moving
    // the rest low. Of 1000 bytes with 400 sent nothing moves; with 500 sent the first 500 go.
    if (sent > 0 && sent >= bytes.size() / 2) {
      bytes.erase(0, sent);
      sent = 0;
    }
    bytes.append(line);
  }
  // Writes what the descriptor takes now, never waiting: a socket by a non-blocking send, a pipe
  // or terminal a piece it takes whole once it is writable. False once a write fails.
  bool flush(int fd, bool socket) {
    while (pending() > 0 && !failed) {
      const char* at = bytes.data() + sent;
      ssize_t n;
      if (socket) {
        n = ::send(fd, at, pending(), MSG_DONTWAIT | MSG_NOSIGNAL);
      } else {
        n = ::write(fd, at, std::min(pending(), kAtomicWrite));
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        failed = true;
        break;
      }
      sent += static_cast<std::size_t>(n);
      // A pipe is asked again by poll before the next piece.
      if (!socket) return true;
    }
    // A pipe returns above even when its last piece is out, leaving sent equal to the size.
    // pending is 0 all the same, and the next add erases the old bytes.
    if (pending() == 0) clear();
    return !failed;
  }
};

struct Source {
  LineReader reader;
  bool ended = false;

  // One read of what is there into the reader; false at the end of the source.
  bool read_once(int fd) {
    std::array<char, 64 * 1024> buf;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        // A read error counts as the end, just like a read of zero bytes.
        ended = true;
        return false;
      }
      reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
      return true;
    }
  }
};

class FdIo final : public RelayIo {
 public:
  FdIo(int out_fd, int err_fd, EndpointFolder where, std::size_t bound)
      : pipe_box{bound}, stdout_box{bound}, out_fd_(out_fd), err_fd_(err_fd), out_socket_(is_socket(out_fd)), where_(std::move(where)) {}

  Attempt connect() override {
    auto o = connect_assistant_socket(where_);
    switch (o.kind) {
      case ConnectKind::Unavailable: return {};
      case ConnectKind::Refused: return {AttemptResult::Refused, std::move(o.refusal)};
      case ConnectKind::Connected: break;
    }
    // Clears what the previous connection left in the buffers before the new socket takes its
    // place.
    drop_pipe();
    pipe = std::move(o.socket);
    return {AttemptResult::Connected, {}};
  }
  bool write_stdout(std::string_view line) override {
    if (stdout_box.failed) return false;
    stdout_box.add(line);
    return true;
  }
  bool write_pipe(std::string_view line) override {
    if (!pipe || pipe_box.failed) return false;
    pipe_box.add(line);
    return true;
  }
  void drop_pipe() override {
    pipe.reset();
    // A fresh reader, so that half a line from the old connection is not joined to the first line
    // of the next. The new Outbox also resets the failed flag but keeps the bound.
    pipe_source = Source{};
    pipe_box = Outbox{pipe_box.bound};
    shut_asked = false;
  }
  // The write side closes once what is queued for the application has gone out.
  void shutdown_pipe_write() override { shut_asked = true; }
  void write_stderr(std::string_view line) override { (void)write_all(err_fd_, line); }

  bool flush_stdout() { return stdout_box.flush(out_fd_, out_socket_); }
  bool flush_pipe() {
    if (!pipe) return true;
    const bool ok = pipe_box.flush(pipe.get(), true);
    // Closing earlier would cut off requests still queued here. The reading direction stays open
    // for the answers.
    if (ok && shut_asked && pipe_box.pending() == 0) {
      ::shutdown(pipe.get(), SHUT_WR);
      shut_asked = false;
    }
    return ok;
  }
  int out_fd() const { return out_fd_; }
  bool out_socket() const { return out_socket_; }

  Fd pipe;
  Source pipe_source;
  Outbox pipe_box;
  Outbox stdout_box;
  bool shut_asked = false;

 private:
  int out_fd_;
  int err_fd_;
  bool out_socket_;
  EndpointFolder where_;
};

// Hands the core one buffered event of the source; false when the source has none.
bool deliver(Source& src, RelayCore& core, bool pipe, MonoTime now) {
  // Buffered lines go before the end of the source, so the last lines of a closed connection are
  // still delivered.
  if (auto item = src.reader.next()) {
    if (item->kind == LineReader::Item::Kind::Line) {
      pipe ? core.pipe_line(item->text, now) : core.client_line(item->text, now);
    } else {
      // The application never sends such a line; treat the connection as broken.
      pipe ? core.pipe_ended(now) : core.client_too_long(item->text, now);
    }
    return true;
  }
  if (src.ended) {
    pipe ? core.pipe_ended(now) : core.client_ended(now);
    return true;
  }
  return false;
}

// What the relay wrote last still reaches the client, unless it stops reading.
void final_flush(FdIo& io, const velto_base::clock::Clock& clock) {
  const MonoTime give_up = clock.monotonic() + kFinalFlush;
  while (io.stdout_box.pending() > 0 && !io.stdout_box.failed) {
    // Rounded up, so that 0.4 ms left makes poll wait 1 ms; rounded down it would be 0, and the
    // wait would be given up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - clock.monotonic()).count();
    if (left <= 0) return;
    pollfd p{io.out_fd(), POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (r < 0 && errno != EINTR) return;
    if (r > 0 && !io.flush_stdout()) return;
  }
}

}  // namespace

int run_relay_fds(int in_fd, int out_fd, int err_fd, const EndpointFolder& where, const velto_base::clock::Clock& clock,
                  RelaySettings settings) {
  FdIo io(out_fd, err_fd, where, settings.outbox_bound);
  RelayCore core(io, settings);
  Source client;
  core.start(clock.monotonic());
  while (core.phase() != RelayCore::Phase::Ended) {
    const MonoTime now = clock.monotonic();
    const auto due = core.deadline();
    // Due work runs before lines are handled, and the loop then starts over because tick may have
    // changed the phase and the deadline.
    if (due && *due <= now) {
      core.tick(now);
      continue;
    }
    if (io.stdout_box.failed) {
      core.output_failed();
      continue;
    }
    if (io.pipe_box.failed) {
      core.pipe_ended(now);
      // In phases without a connection the core ignores pipe_ended. The drop clears the flag then;
      // otherwise this branch would repeat for ever.
      if (io.pipe_box.failed) io.drop_pipe();
      continue;
    }
    // Lines already read go first, the application's before the client's, each only while its
    // destination has room: a full side is back-pressure, and its source waits unread.
    const bool to_client = io.stdout_box.has_room();
    // A client line also needs room towards the client, because the core may answer it itself.
    const bool to_app = io.pipe_box.has_room() && to_client;
    if (core.wants_pipe() && to_client && deliver(io.pipe_source, core, true, now)) continue;
    if (core.wants_client() && to_app && deliver(client, core, false, now)) continue;
    // A socket takes what it can without waiting; a pipe is written only once poll says so.
    if (!io.flush_pipe() || (io.out_socket() && !io.flush_stdout())) continue;
    // Where that made the room a source waited for, its held lines go on before any wait: the
    // wait below would not ask for that source, and with nothing left to write, never end.
    if (io.stdout_box.has_room() != to_client || (io.pipe_box.has_room() && io.stdout_box.has_room()) != to_app) continue;

    std::array<pollfd, 3> fds{};
    nfds_t n = 0;
    int pipe_slot = -1, client_slot = -1, out_slot = -1;
    if (io.pipe) {
      short events = 0;
      if (core.wants_pipe() && to_client && !io.pipe_source.ended) events |= POLLIN;
      if (io.pipe_box.pending() > 0) events |= POLLOUT;
      // poll reports a hang-up even when no events are asked for, so a pipe with nothing to do is
      // left out rather than waking the loop each time.
      if (events != 0) {
        pipe_slot = static_cast<int>(n);
        fds[n++] = pollfd{io.pipe.get(), events, 0};
      }
    }
    // An ended source would be ready at every poll, so it is not asked again.
    if (core.wants_client() && to_app && !client.ended) {
      client_slot = static_cast<int>(n);
      fds[n++] = pollfd{in_fd, POLLIN, 0};
    }
    if (io.stdout_box.pending() > 0) {
      out_slot = static_cast<int>(n);
      fds[n++] = pollfd{out_fd, POLLOUT, 0};
    }
    int timeout = -1;
    if (due) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
      // A longer wait than a minute is split: poll times out, and the loop computes the rest anew.
      // Without a deadline the timeout stays -1 and poll waits for a descriptor alone.
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int r = ::poll(fds.data(), n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    auto ready = [&](int slot) { return slot >= 0 && fds[static_cast<std::size_t>(slot)].revents != 0; };
    // The result can be ignored, since the failed flag is looked at on the next turn.
    if (ready(out_slot)) (void)io.flush_stdout();
    if (ready(pipe_slot)) {
      const short got = fds[static_cast<std::size_t>(pipe_slot)].revents;
      if ((got & POLLOUT) || io.pipe_box.pending() > 0) (void)io.flush_pipe();
      // A hang-up or error is also answered with a read, which takes any remaining bytes and then
      // shows the end. If POLLIN was not asked for, the client's side is full and the data stays
      // unread.
      if ((fds[static_cast<std::size_t>(pipe_slot)].events & POLLIN) && (got & (POLLIN | POLLHUP | POLLERR))) {
        io.pipe_source.read_once(io.pipe.get());
      }
    }
    if (ready(client_slot)) client.read_once(in_fd);
  }
  // An exit with status 1 returns without this last wait.
  if (core.status() == 0) final_flush(io, clock);
  return core.status();
}

int run_relay() {
  // Without an endpoint folder there is nothing to connect to or retry, so the relay exits before
  // it reads any request.
  auto where = endpoint_folder();
  if (!where) {
    const std::string text = std::string(kNotRunningText) + "\n";
    (void)write_all(2, text);
    return 1;
  }
  // A client that has gone away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return run_relay_fds(0, 1, 2, *where, velto_base::clock::real_clock());
}

}  // namespace velto_relay
