#pragma once
// One running instance per user. The first start holds an exclusive lock on a file in a
// private folder of $XDG_RUNTIME_DIR for its whole life and listens on a Unix socket beside
// it; a later start finds the lock taken, hands its arguments and working folder to the
// running one and ends. Both ends check with SO_PEERCRED that the other side runs as the
// same user.
#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velto_platform::desktop {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

struct InstanceOptions {
  // How long a later launch keeps trying to reach the instance that holds the lock (it may
  // still be starting and not listen yet).
  std::chrono::milliseconds reach_limit{10000};
  // How long the running instance gives one connection to say what it wants.
  std::chrono::milliseconds connection_limit{2000};
};

class InstanceListener {
 public:
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Stops listening, removes the socket and lets go of the lock.
  ~InstanceListener();
  const std::filesystem::path& socket_path() const { return path_; }
  // From now on every later launch goes to `on_second`, on the listener's thread; launches
  // that came before (while the program was still starting) go to it first, in order.
  void deliver_to(std::function<void(SecondLaunch)> on_second);

 private:
  friend struct InstanceAccess;
  InstanceListener() = default;
  void deliver(SecondLaunch launch);

  std::filesystem::path path_;
  InstanceOptions options_;
  int fd_ = -1;
  int lock_fd_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::function<void(SecondLaunch)> on_second_;  // guarded by mutex_
  std::vector<SecondLaunch> waiting_;             // guarded by mutex_
  std::thread thread_;
};

// The running instance took the launch.
struct HandedOver {};

// Another instance holds the lock but did not take the launch in time.
struct Unanswered {
  std::string reason;
};

using InstanceOutcome = std::variant<std::unique_ptr<InstanceListener>, HandedOver, Unanswered>;

// The private folder for the socket: $XDG_RUNTIME_DIR/<app_id>, made 0700 and checked to be
// ours and closed to others.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_dir(std::string_view app_id);

// Either becomes the instance or hands `launch` to the running one.
[[nodiscard]] std::expected<InstanceOutcome, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                                const SecondLaunch& launch,
                                                                                const InstanceOptions& options = {});

// A later launch that must not become the instance: hands `launch` to the running one, or
// answers nothing when none runs (the lock is free).
[[nodiscard]] std::expected<std::optional<InstanceOutcome>, std::string> hand_over_to_running(
    const std::filesystem::path& dir, const SecondLaunch& launch, const InstanceOptions& options = {});

// Reads the peer's user id of a connected Unix socket.
[[nodiscard]] std::expected<unsigned, std::string> socket_peer_uid(int fd);

}  // namespace velto_platform::desktop
