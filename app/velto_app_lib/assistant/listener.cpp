#include "velto_app_lib/assistant/listener.hpp"

#include <array>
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

std::expected<std::unique_ptr<AssistantListener>, std::string> AssistantListener::start(const std::filesystem::path& folder,
                                                                                        ListenerParts parts) {
  auto endpoint = velto_relay::open_assistant_endpoint(folder);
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
  stopping_ = true;
  const std::uint64_t one = 1;
  (void)!::write(cancel_.get(), &one, sizeof(one));
  if (accept_thread_.joinable()) (void)accept_thread_.join();
  std::vector<velto_base::thread::Thread> connections;
  {
    velto_base::sync::LockGuard lock(connections_mutex_);
    connections = std::move(connections_);
  }
  for (auto& t : connections) {
    if (t.joinable()) (void)t.join();
  }
}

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
      if (!c.finished()) return false;
      (void)c.join();
      return true;
    });
    connections_.push_back(std::move(*t));
  }
}

namespace {

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

void AssistantListener::serve(Fd conn, std::uint64_t id) {
  AssistantServer server(ToolContext{parts_.host, parts_.gate, parts_.board, id, std::nullopt});
  velto_relay::LineReader reader;
  std::array<char, 64 * 1024> buf;
  bool open = true;
  bool named = false;
  while (open && wait_readable(conn.get(), -1)) {
    const ssize_t n = ::read(conn.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    while (auto item = reader.next()) {
      std::optional<std::string> answer;
      if (item->kind == velto_relay::LineReader::Item::Kind::TooLong) {
        auto rid = velto_relay::find_top_level_id(item->text);
        if (!rid) {
          open = false;
          break;
        }
        answer = velto_relay::error_line(*rid, -32600, "The request is longer than Velto accepts (16 MiB).");
      } else {
        answer = server.handle_line(item->text);
      }
      if (!named && server.client_name()) {
        named = true;
        parts_.board->set_connection_client(id, server.client_name());
      }
      if (answer && !send_all(conn.get(), *answer)) {
        open = false;
        break;
      }
    }
  }
  parts_.board->remove_connection(id);
}

}  // namespace velto_app_lib::assistant
