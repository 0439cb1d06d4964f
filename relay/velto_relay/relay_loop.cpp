#include "velto_relay/relay_loop.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velto_relay/endpoint.hpp"
#include "velto_relay/line_reader.hpp"

namespace velto_relay {

namespace {
constexpr std::string_view kNoIdTooLong = "Velto's assistant relay received a line longer than 16 MiB without a request id and stopped.";
}  // namespace

bool RelayCore::out(std::string_view line) { return io_.write_stdout(line); }

void RelayCore::end(int status) {
  if (phase_ == Phase::Handshaking || phase_ == Phase::Relaying || phase_ == Phase::Draining) io_.drop_pipe();
  status_ = status;
  phase_ = Phase::Ended;
}

void RelayCore::start(MonoTime now) {
  switch (io_.connect()) {
    case AttemptResult::Connected: phase_ = Phase::Relaying; break;
    case AttemptResult::Unavailable: enter_waiting(now); break;
    case AttemptResult::Refused:
      io_.write_stderr(std::string(kRefusedText) + "\n");
      end(1);
      break;
  }
}

void RelayCore::enter_waiting(MonoTime now) {
  phase_ = Phase::Waiting;
  window_end_ = now + settings_.queue_window;
  next_attempt_ = now;
  queue_.clear();
}

std::optional<MonoTime> RelayCore::deadline() const {
  switch (phase_) {
    case Phase::Waiting: return queue_.empty() ? next_attempt_ : std::min(next_attempt_, window_end_);
    case Phase::Handshaking: return handshake_end_;
    case Phase::Draining: return drain_end_;
    default: return std::nullopt;
  }
}

void RelayCore::tick(MonoTime now) {
  switch (phase_) {
    case Phase::Waiting:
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
  switch (io_.connect()) {
    case AttemptResult::Unavailable: next_attempt_ = now + settings_.attempt_interval; return;
    case AttemptResult::Refused:
      io_.write_stderr(std::string(kRefusedText) + "\n");
      phase_ = Phase::Ended;
      status_ = 1;
      return;
    case AttemptResult::Connected: break;
  }
  phase_ = Phase::Handshaking;
  handshake_end_ = now + settings_.handshake_bound;
  if (handshake_.initialize) {
    if (!io_.write_pipe(handshake_.initialize->second)) handshake_failed(now);
    return;
  }
  finish_handshake(now);
}

void RelayCore::handshake_failed(MonoTime now) {
  io_.drop_pipe();
  phase_ = Phase::Waiting;
  next_attempt_ = now + settings_.attempt_interval;
}

void RelayCore::finish_handshake(MonoTime now) {
  if (handshake_.initialized && !io_.write_pipe(*handshake_.initialized)) return handshake_failed(now);
  pending_.clear();
  for (const auto& q : queue_) pending_.push_back(q.id);
  for (const auto& q : queue_) {
    // A failed write shows as the connection's end at the next read; every pending id is answered then.
    if (!io_.write_pipe(q.line)) break;
  }
  queue_.clear();
  phase_ = Phase::Relaying;
}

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

void RelayCore::answer_waiting(const Envelope& env, std::string_view line, MonoTime now) {
  if (env.kind != EnvelopeKind::Request) return;
  const std::string& method = *env.method;
  std::string answer;
  if (method == "ping") {
    answer = result_line(*env.id, "{}");
  } else if (method == "initialize") {
    answer = result_line(*env.id, initialize_answer(read_initialize(line)));
  } else if (method == "server/discover") {
    answer = not_running_line(*env.id);
  } else if (auto cached = cached_answer(method)) {
    answer = result_line(*env.id, *cached);
  } else if (now < window_end_) {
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
      remember_handshake(handshake_, env, line);
      if (env.kind == EnvelopeKind::Request) pending_.push_back(*env.id);
      if (!io_.write_pipe(line)) pipe_lost(now);
      break;
    default: break;
  }
}

void RelayCore::client_too_long(std::string_view prefix, MonoTime) {
  if (phase_ != Phase::Waiting && phase_ != Phase::Relaying) return;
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
  io_.shutdown_pipe_write();
  phase_ = Phase::Draining;
  drain_end_ = now + settings_.drain_bound;
}

void RelayCore::pipe_line(std::string_view line, MonoTime now) {
  switch (phase_) {
    case Phase::Handshaking: {
      const Envelope env = read_envelope(line);
      if (env.kind == EnvelopeKind::Response && handshake_.initialize && same_value(*env.id, handshake_.initialize->first)) {
        finish_handshake(now);
      }
      break;
    }
    case Phase::Relaying: {
      const Envelope env = read_envelope(line);
      if (env.kind == EnvelopeKind::Response) {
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

bool write_all(int fd, std::string_view bytes, bool socket) {
  while (!bytes.empty()) {
    const ssize_t n = socket ? ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) : ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct Source {
  LineReader reader;
  bool ended = false;

  // One read into the reader; false at the end of the source.
  bool read_once(int fd) {
    std::array<char, 64 * 1024> buf;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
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
  FdIo(int out_fd, int err_fd, std::filesystem::path folder) : out_fd_(out_fd), err_fd_(err_fd), folder_(std::move(folder)) {}

  AttemptResult connect() override {
    auto o = connect_assistant_socket(folder_);
    switch (o.kind) {
      case ConnectKind::Unavailable: return AttemptResult::Unavailable;
      case ConnectKind::Refused: return AttemptResult::Refused;
      case ConnectKind::Connected: break;
    }
    pipe = std::move(o.socket);
    pipe_source = Source{};
    return AttemptResult::Connected;
  }
  bool write_stdout(std::string_view line) override { return write_all(out_fd_, line, false); }
  bool write_pipe(std::string_view line) override { return pipe && write_all(pipe.get(), line, true); }
  void drop_pipe() override {
    pipe.reset();
    pipe_source = Source{};
  }
  void shutdown_pipe_write() override {
    if (pipe) ::shutdown(pipe.get(), SHUT_WR);
  }
  void write_stderr(std::string_view line) override { (void)write_all(err_fd_, line, false); }

  Fd pipe;
  Source pipe_source;

 private:
  int out_fd_;
  int err_fd_;
  std::filesystem::path folder_;
};

// Hands the core one buffered event of the source; false when the source has none.
bool deliver(Source& src, RelayCore& core, bool pipe, MonoTime now) {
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

}  // namespace

int run_relay_fds(int in_fd, int out_fd, int err_fd, const std::filesystem::path& folder, const velto_base::clock::Clock& clock,
                  RelaySettings settings) {
  FdIo io(out_fd, err_fd, folder);
  RelayCore core(io, settings);
  Source client;
  core.start(clock.monotonic());
  while (core.phase() != RelayCore::Phase::Ended) {
    const MonoTime now = clock.monotonic();
    const auto due = core.deadline();
    if (due && *due <= now) {
      core.tick(now);
      continue;
    }
    // Lines already read go first, the application's before the client's.
    if (core.wants_pipe() && deliver(io.pipe_source, core, true, now)) continue;
    if (core.wants_client() && deliver(client, core, false, now)) continue;
    std::array<pollfd, 2> fds{};
    nfds_t n = 0;
    int client_slot = -1, pipe_slot = -1;
    if (core.wants_pipe() && io.pipe) {
      pipe_slot = static_cast<int>(n);
      fds[n++] = pollfd{io.pipe.get(), POLLIN, 0};
    }
    if (core.wants_client()) {
      client_slot = static_cast<int>(n);
      fds[n++] = pollfd{in_fd, POLLIN, 0};
    }
    int timeout = -1;
    if (due) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
      timeout = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
    }
    const int r = ::poll(fds.data(), n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (pipe_slot >= 0 && fds[static_cast<std::size_t>(pipe_slot)].revents != 0) io.pipe_source.read_once(io.pipe.get());
    if (client_slot >= 0 && fds[static_cast<std::size_t>(client_slot)].revents != 0) client.read_once(in_fd);
  }
  return core.status();
}

int run_relay() {
  auto folder = endpoint_folder();
  if (!folder) {
    const std::string text = std::string(kNotRunningText) + "\n";
    (void)write_all(2, text, false);
    return 1;
  }
  // A client that has gone away shows as a failed write, not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  return run_relay_fds(0, 1, 2, *folder, velto_base::clock::real_clock());
}

}  // namespace velto_relay
