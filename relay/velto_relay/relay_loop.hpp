#pragma once
// The relay between an assistant client (standard input and output) and the application's
// socket. The loop itself does no I/O: it is told of lines, ends and the time, and acts through
// RelayIo, so that its waiting window and its replayed handshake run on a manual clock in tests.
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/clock/clock.hpp"
#include "velto_base/json/value.hpp"
#include "velto_relay/endpoint.hpp"
#include "velto_relay/messages.hpp"

namespace velto_relay {

using velto_base::clock::MonoTime;

enum class AttemptResult { Connected, Unavailable, Refused };
struct Attempt {
  AttemptResult result = AttemptResult::Unavailable;
  std::string refusal;  // Refused: the sentence for standard error
};

class RelayIo {
 public:
  virtual ~RelayIo() = default;
  // One connection attempt; on Connected the I/O side holds the new connection.
  virtual Attempt connect() = 0;
  // Lines are handed over whole; the I/O side may send them later, and reports a failure at
  // the latest through the next call or the matching event (output_failed, pipe_ended).
  virtual bool write_stdout(std::string_view line) = 0;
  virtual bool write_pipe(std::string_view line) = 0;
  // Closes the connection; its unread lines are gone with it.
  virtual void drop_pipe() = 0;
  virtual void shutdown_pipe_write() = 0;
  virtual void write_stderr(std::string_view line) = 0;
};

struct RelaySettings {
  std::chrono::milliseconds queue_window{30'000};
  std::chrono::milliseconds drain_bound{2'000};
  std::chrono::milliseconds attempt_interval{250};
  std::chrono::milliseconds handshake_bound{5'000};
  // What each side may hold to write before its source is read no further.
  std::size_t outbox_bound = std::size_t{1} << 20;
};

// Answer to a client line over the length bound whose id could be read.
inline constexpr int kTooLongCode = -32600;
inline constexpr std::string_view kTooLongText = "The request is longer than Velto's assistant relay accepts (16 MiB).";

class RelayCore {
 public:
  enum class Phase { Start, Waiting, Handshaking, Relaying, Draining, Ended };

  RelayCore(RelayIo& io, RelaySettings settings) : io_(io), settings_(settings) {}

  void start(MonoTime now);
  void client_line(std::string_view line, MonoTime now);
  // A client line over the bound: `prefix` is its beginning.
  void client_too_long(std::string_view prefix, MonoTime now);
  void client_ended(MonoTime now);
  void pipe_line(std::string_view line, MonoTime now);
  void pipe_ended(MonoTime now);
  // Standard output cannot be written any more.
  void output_failed();
  // Runs whatever is due at `now`: a connection attempt, the window's end, a bound.
  void tick(MonoTime now);

  Phase phase() const { return phase_; }
  int status() const { return status_; }
  bool wants_client() const { return phase_ == Phase::Waiting || phase_ == Phase::Relaying; }
  bool wants_pipe() const { return phase_ == Phase::Handshaking || phase_ == Phase::Relaying || phase_ == Phase::Draining; }
  // The next instant at which tick has work.
  std::optional<MonoTime> deadline() const;
  std::size_t queued() const { return queue_.size(); }

 private:
  struct Queued {
    velto_base::json::Value id;
    std::string line;
  };

  void end(int status);
  void refused(const Attempt& attempt);
  void enter_waiting(MonoTime now);
  void attempt(MonoTime now);
  void handshake_failed(MonoTime now);
  void finish_handshake(MonoTime now);
  void pipe_lost(MonoTime now);
  void answer_waiting(const Envelope& env, std::string_view line, MonoTime now);
  bool out(std::string_view line);

  RelayIo& io_;
  RelaySettings settings_;
  Phase phase_ = Phase::Start;
  int status_ = 0;
  HandshakeRecord handshake_;
  // Waiting
  MonoTime window_end_{};
  MonoTime next_attempt_{};
  std::deque<Queued> queue_;
  // Handshaking
  MonoTime handshake_end_{};
  // Relaying
  std::vector<velto_base::json::Value> pending_;
  // Draining
  MonoTime drain_end_{};
};

// Runs the relay over two file descriptors (standard input and output in the program) against
// the endpoint folder; gives the exit status. Both directions move at once: a side whose
// destination is full is not read further (its writer waits), and nothing blocks the other.
int run_relay_fds(int in_fd, int out_fd, int err_fd, const EndpointFolder& where, const velto_base::clock::Clock& clock,
                  RelaySettings settings = {});
// The program's relay: the endpoint folder of this user, standard input and output.
int run_relay();

}  // namespace velto_relay
