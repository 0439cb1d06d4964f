/*
 * Serves assistant connections with one accepting thread and a thread per accepted connection.
 * start opens the endpoint and launches accept_loop, which registers a connection on the board and
 * hands its socket to serve. There, received bytes go through a line reader to the connection's
 * own server, and answers gather in a buffer that is sent without blocking. The threads share a
 * stop flag, an eventfd that wakes their polls, and a mutex over the thread and socket lists.
 */
#include "velto_app_lib/assistant/listener.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "velto_app_lib/assistant/accept_backoff.hpp"
#include "velto_app_lib/assistant/mcp_server.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_relay/line_reader.hpp"
#include "velto_relay/messages.hpp"

namespace velto_app_lib::assistant {

namespace log = velto_base::logging;
using velto_relay::Fd;

std::expected<std::unique_ptr<AssistantListener>, std::string> AssistantListener::start(const velto_relay::EndpointFolder& where,
                                                                                        ListenerParts parts) {
  auto endpoint = velto_relay::open_assistant_endpoint(where);
  if (!endpoint) return std::unexpected(endpoint.error());
  Fd cancel(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!cancel) return std::unexpected(std::string(velto_relay::kEndpointOpenFailed));
  std::unique_ptr<AssistantListener> listener(new AssistantListener(std::move(*endpoint), std::move(parts), std::move(cancel)));
  auto t = velto_base::thread::spawn("velto-assistant-accept", [l = listener.get()] { l->accept_loop(); });
  if (!t) {
    log::warn("velto_app::assistant", "assistant endpoint did not open", {{"step", "start the listener"}, {"error", t.error()}});
    return std::unexpected(std::string(velto_relay::kEndpointOpenFailed));
  }
  listener->accept_thread_ = std::move(*t);
  return listener;
}

AssistantListener::AssistantListener(velto_relay::AssistantEndpoint endpoint, ListenerParts parts, Fd cancel)
    : endpoint_(std::move(endpoint)), parts_(std::move(parts)), cancel_(std::move(cancel)) {}

AssistantListener::~AssistantListener() {
  // The flag is set before the eventfd is written, so a thread woken by the write finds it true.
  // Nothing reads the eventfd, so it stays readable and also wakes polls that begin later.
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!::write(cancel_.get(), &one, sizeof(one));
  // Once the accept thread is gone, connections_ can gain no further thread, so the list moved out
  // below is complete.
  if (accept_thread_.joinable()) (void)accept_thread_.join();
  std::vector<velto_base::thread::Thread> connections;
  {
    velto_base::sync::LockGuard lock(connections_mutex_);
    // Whatever a connection waits on ends now; a socket leaves this list before it is closed.
    for (const int fd : open_sockets_) ::shutdown(fd, SHUT_RDWR);
    connections = std::move(connections_);
  }
  // Joined outside the lock, because serve takes the same mutex on its way out and would deadlock
  // against a join made under it.
  for (auto& t : connections) {
    if (t.joinable()) (void)t.join();
  }
}

bool AssistantListener::stop_requested() const { return stopping_.load(); }

// True also on a timeout or a poll error other than EINTR, so it is no proof that fd is readable.
// An interrupted poll starts again with the full timeout.
bool AssistantListener::wait_readable(int fd, int timeout_ms) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {cancel_.get(), POLLIN, 0}};
  for (;;) {
    if (stopping_) return false;
    const int r = ::poll(fds, 2, timeout_ms);
    if (r < 0 && errno == EINTR) continue;
    return !stopping_ && fds[1].revents == 0;
  }
}

void AssistantListener::accept_loop() {
  AcceptBackoff backoff;
  // -1 waits without limit. After a failure's pause it is 0 for one round, so the next accept is
  // tried at once, whether or not poll reports the socket readable.
  int wait_ms = -1;
  while (wait_readable(endpoint_.listener(), wait_ms)) {
    wait_ms = -1;
    auto accepted = velto_relay::accept_same_user(endpoint_.listener());
    if (!accepted) {
      const auto step = backoff.failed(parts_.clock->monotonic());
      if (step.log) {
        log::warn("velto_app::assistant", "an assistant connection failed", {{"error", accepted.error()}, {"failures", step.failures}});
      }
      wait_ms = static_cast<int>(step.wait.count());
      // Waits out the pause; only the listener's end cuts it short.
      pollfd cancel{cancel_.get(), POLLIN, 0};
      (void)::poll(&cancel, 1, wait_ms);
      wait_ms = 0;
      continue;
    }
    backoff.succeeded();
    if (!*accepted) continue;
    // The id is taken before the thread exists, so a failed spawn has to give it back; otherwise
    // serve removes it when it ends.
    const std::uint64_t id = parts_.board->add_connection();
    auto t = velto_base::thread::spawn("velto-assistant-conn",
                                       [this, conn = std::make_shared<Fd>(std::move(**accepted)), id]() mutable { serve(std::move(*conn), id); });
    if (!t) {
      log::warn("velto_app::assistant", "an assistant connection failed", {{"error", t.error()}});
      parts_.board->remove_connection(id);
      continue;
    }
    velto_base::sync::LockGuard lock(connections_mutex_);
    // Connections that have ended leave their threads to be reaped here.
    std::erase_if(connections_, [](velto_base::thread::Thread& c) {
      // A running thread needs this mutex to leave serve, so joining it here would deadlock. A
      // finished one stays listed until a later connection is added or the listener is destroyed.
      if (!c.finished()) return false;
      (void)c.join();
      return true;
    });
    connections_.push_back(std::move(*t));
  }
}

namespace {

// A peer that takes no byte of a pending answer for this long has stopped reading.
constexpr std::chrono::seconds kStalledPeer{30};

std::string too_long_answer(const velto_base::json::Value& id) {
  return velto_relay::error_line(id, -32600, "The request is longer than Velto accepts (16 MiB).");
}

}  // namespace

void AssistantListener::serve(Fd conn, std::uint64_t id) {
  {
    // Registered before the first look at the stop flag: if the destructor has already swept the
    // list, the flag is true and the loop ends on its first pass; if it sweeps later, it finds
    // this socket.
    velto_base::sync::LockGuard lock(connections_mutex_);
    open_sockets_.push_back(conn.get());
  }
  AssistantServer server(ToolContext{parts_.host, parts_.gate, parts_.board, id, std::nullopt});
  velto_relay::LineReader reader;
  std::optional<velto_relay::LineReader::Item> held;  // read, not yet answered
  std::string out;
  std::size_t sent = 0;
  auto stalled_since = parts_.clock->monotonic();
  bool peer_done = false;  // the peer sent its last request
  bool named = false;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    if (stop_requested()) break;
    const std::size_t pending = out.size() - sent;
    // The limit is checked before a request runs, not against its answer: with the default
    // 1,048,576 bytes, 1,048,575 pending still lets one more request in, and its whole answer is
    // added.
    const std::size_t backlog = parts_.answer_backlog;
    // Answer what has been read while the backlog has room; a request is answered in full
    // before the next is looked at.
    if (pending < backlog) {
      if (!held) held = reader.next();
      if (held) {
        std::optional<std::string> answer;
        bool close = false;
        if (held->kind == velto_relay::LineReader::Item::Kind::TooLong) {
          // Without an id the refusal cannot be addressed, so the connection closes and answers
          // still pending are dropped.
          if (auto rid = velto_relay::find_top_level_id(held->text)) {
            answer = too_long_answer(*rid);
          } else {
            close = true;
          }
        } else {
          answer = server.handle_line(held->text);
        }
        held.reset();
        if (close) break;
        if (!named && server.client_name()) {
          named = true;
          parts_.board->set_connection_client(id, server.client_name());
        }
        if (answer) {
          // The buffer may have been empty for minutes; restarting the clock keeps that idle time
          // from counting as a stall.
          if (pending == 0) stalled_since = parts_.clock->monotonic();
          // Sent bytes are cut off only once they make up half the buffer, which keeps copying
          // low: with 600 of 1,000 sent, 400 move to the front; with 400 sent, nothing moves.
          if (sent > 0 && sent >= out.size() / 2) {
            out.erase(0, sent);
            sent = 0;
          }
          out += *answer;
        }
        continue;
      }
    }
    // The reader has no complete request left here either: with nothing pending, the step above
    // would have taken it.
    if (peer_done && !held && out.size() == sent) break;
    // Send what the socket takes now, without waiting.
    while (sent < out.size()) {
      // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE, which by
      // default ends the process.
      const ssize_t n = ::send(conn.get(), out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        parts_.board->remove_connection(id);
        velto_base::sync::LockGuard lock(connections_mutex_);
        std::erase(open_sockets_, conn.get());
        return;
      }
      sent += static_cast<std::size_t>(n);
      stalled_since = parts_.clock->monotonic();
    }
    if (sent == out.size()) {
      out.clear();
      sent = 0;
    }
    // Room made for requests already read: they are answered before any wait, which would
    // otherwise wait for more from a peer that waits for these answers.
    if (pending >= backlog && out.size() - sent < backlog) continue;
    const bool want_read = !peer_done && !held && out.size() - sent < backlog;
    const bool want_write = sent < out.size();
    if (!want_read && !want_write) continue;
    int timeout = -1;
    if (want_write) {
      // Rounded up, so that 0.4 ms left polls for 1 ms instead of counting as expired.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(stalled_since + kStalledPeer - parts_.clock->monotonic()).count();
      if (left <= 0) {
        log::warn("velto_app::assistant", "an assistant stopped reading its answers; its connection was closed");
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left, 60'000));
    }
    pollfd fds[2] = {{conn.get(), static_cast<short>((want_read ? POLLIN : 0) | (want_write ? POLLOUT : 0)), 0}, {cancel_.get(), POLLIN, 0}};
    const int r = ::poll(fds, 2, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r <= 0) continue;
    if (fds[1].revents != 0) break;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) break;
    if (want_read && (fds[0].revents & (POLLIN | POLLHUP)) != 0) {
      const ssize_t n = ::recv(conn.get(), buf.data(), buf.size(), MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      if (n <= 0) {
        // The peer is done asking; what it asked is still answered.
        peer_done = true;
        continue;
      }
      reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    } else if (!want_write && (fds[0].revents & POLLHUP) != 0) {
      break;
    }
  }
  parts_.board->remove_connection(id);
  // The descriptor leaves the list before conn closes on return; otherwise its number could be
  // reused and the destructor would shut down an unrelated socket.
  velto_base::sync::LockGuard lock(connections_mutex_);
  std::erase(open_sockets_, conn.get());
}

}  // namespace velto_app_lib::assistant
