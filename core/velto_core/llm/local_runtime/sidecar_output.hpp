#pragma once
// Talking to a running local model server outside chat requests: reading its output lines
// (port, load figures, the recent-lines ring), and a raw GET /health on the loopback interface.
#include <cstdint>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_core/llm/local_runtime/load_figures.hpp"
#include "velto_platform/child_process/child_process.hpp"
#include "velto_base/sync/mutex.hpp"

namespace velto_core::llm::local_runtime {

// The last 40 output lines of one server instance.
class OutputRing {
 public:
  static constexpr std::size_t kLines = 40;
  void push(std::string line);
  std::vector<std::string> lines() const;

 private:
  mutable velto_base::sync::Mutex mutex_;
  std::deque<std::string> lines_ VELTO_GUARDED_BY(mutex_);
};

struct SharedFigures {
  velto_base::sync::Mutex mutex;
  LoadFigures figures VELTO_GUARDED_BY(mutex);
};

// Ports found by the readers; the first one wins, and the channel closes once every reader ended.
class PortChannel {
 public:
  explicit PortChannel(int senders) : senders_(senders) {}
  void send(std::uint16_t port);
  void sender_done();
  // A port, or none once every sender is done, or none (timed out) after `wait`.
  struct Received {
    std::optional<std::uint16_t> port;
    bool disconnected = false;
  };
  Received receive_for(std::chrono::milliseconds wait);

 private:
  velto_base::sync::Mutex mutex_;
  std::condition_variable cv_;
  std::optional<std::uint16_t> port_ VELTO_GUARDED_BY(mutex_);
  int senders_ VELTO_GUARDED_BY(mutex_);
};

std::optional<std::uint16_t> parse_listening_port(std::string_view line);

// Reads one pipe line by line until it ends; blocks its thread. Bytes that are not UTF-8 become
// U+FFFD, and a line longer than kMaxOutputLine is cut into pieces of that size.
inline constexpr std::size_t kMaxOutputLine = 64 * 1024;
void sidecar_output_reader(velto_platform::child_process::UniqueFd pipe, std::shared_ptr<PortChannel> ports,
                           std::shared_ptr<SharedFigures> figures, std::shared_ptr<OutputRing> ring);

// The status code of GET /health at 127.0.0.1:port. The whole exchange ends within `limit`, and
// only the first kMaxStatusLine bytes of the answer are read. The error is a sentence.
inline constexpr std::size_t kMaxStatusLine = 1024;
[[nodiscard]] std::expected<std::uint16_t, std::string> sidecar_health_check(
    std::uint16_t port, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace velto_core::llm::local_runtime
