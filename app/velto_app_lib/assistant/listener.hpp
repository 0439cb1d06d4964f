#pragma once
// The application's side of assistant access while it is on: the endpoint, a thread that
// accepts relay connections, and one thread a connection serving it with its own server. A
// connection reads while it writes, holds at most a bounded backlog of answers (it stops reading
// requests until the peer takes them), drops a peer that takes nothing for a while, and ends at
// once when the listener stops, so closing never waits for a peer.
#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "velto_app_lib/assistant/board.hpp"
#include "velto_app_lib/assistant/tools.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_relay/endpoint.hpp"

namespace velto_app_lib::assistant {

struct ListenerParts {
  std::shared_ptr<AssistantHost> host;
  std::shared_ptr<AssistantGate> gate;
  std::shared_ptr<AssistantConnectionBoard> board;
  const velto_base::clock::Clock* clock = &velto_base::clock::real_clock();
  // Answers a connection may hold for its peer before it reads no further request.
  std::size_t answer_backlog = std::size_t{1} << 20;
};

class AssistantListener {
 public:
  // Opens the endpoint in the folder and starts accepting; the user text when it cannot open.
  [[nodiscard]] static std::expected<std::unique_ptr<AssistantListener>, std::string> start(const velto_relay::EndpointFolder& where,
                                                                                            ListenerParts parts);
  // Stops accepting, ends every connection and withdraws the published name.
  ~AssistantListener();
  AssistantListener(const AssistantListener&) = delete;
  AssistantListener& operator=(const AssistantListener&) = delete;

  const velto_relay::AssistantEndpoint& endpoint() const { return endpoint_; }

 private:
  AssistantListener(velto_relay::AssistantEndpoint endpoint, ListenerParts parts, velto_relay::Fd cancel);
  void accept_loop();
  void serve(velto_relay::Fd conn, std::uint64_t id);
  // Waits for `fd` to be readable or the listener to stop; false once stopped.
  bool wait_readable(int fd, int timeout_ms) const;
  // Whether the listener has been told to stop.
  bool stop_requested() const;

  velto_relay::AssistantEndpoint endpoint_;
  ListenerParts parts_;
  velto_relay::Fd cancel_;  // an eventfd, readable once the listener stops
  std::atomic<bool> stopping_{false};
  velto_base::thread::Thread accept_thread_;
  velto_base::sync::Mutex connections_mutex_;
  std::vector<velto_base::thread::Thread> connections_ VELTO_GUARDED_BY(connections_mutex_);
  // The sockets being served, so that stopping can shut them before it joins their threads.
  std::vector<int> open_sockets_ VELTO_GUARDED_BY(connections_mutex_);
};

}  // namespace velto_app_lib::assistant
