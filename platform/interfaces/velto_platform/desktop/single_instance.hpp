#pragma once
// One running instance per user: the first start listens on a Unix socket in a private folder
// of $XDG_RUNTIME_DIR; a later start hands its arguments and working folder to it and ends.
// Both ends check with SO_PEERCRED that the other side runs as the same user.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace velto_platform::desktop {

struct SecondLaunch {
  std::vector<std::string> args;
  std::string cwd;
};

class InstanceListener {
 public:
  InstanceListener(const InstanceListener&) = delete;
  InstanceListener& operator=(const InstanceListener&) = delete;
  // Stops listening and removes the socket.
  ~InstanceListener();
  const std::filesystem::path& socket_path() const { return path_; }

 private:
  friend struct InstanceAccess;
  InstanceListener() = default;
  std::filesystem::path path_;
  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// The running instance took the launch.
struct HandedOver {};

using InstanceOutcome = std::variant<std::unique_ptr<InstanceListener>, HandedOver>;

// The private folder for the socket: $XDG_RUNTIME_DIR/<app_id>, made 0700 and checked to be
// ours and closed to others.
[[nodiscard]] std::expected<std::filesystem::path, std::string> instance_dir(std::string_view app_id);

// Either becomes the instance (calls `on_second` on its listener thread for every later
// launch of the same user) or hands `launch` to the running one.
[[nodiscard]] std::expected<InstanceOutcome, std::string> claim_single_instance(const std::filesystem::path& dir,
                                                                                const SecondLaunch& launch,
                                                                                std::function<void(SecondLaunch)> on_second);

// Reads the peer's user id of a connected Unix socket.
[[nodiscard]] std::expected<unsigned, std::string> socket_peer_uid(int fd);

}  // namespace velto_platform::desktop
