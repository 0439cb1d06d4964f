#pragma once
// The meeting point of the application and the relay: a Unix socket in a private folder of the
// user's runtime directory, whose current name the application publishes in `assistant.pipe`.
// Both ends check that the other runs as the same user.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto_relay {

inline constexpr std::string_view kEndpointOpenFailed = "Velto can't open its assistant connection. Turn Access off and on again.";
inline constexpr std::string_view kNameFile = "assistant.pipe";

// An owned file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int f = fd_;
    fd_ = -1;
    return f;
  }
  void reset();

 private:
  int fd_ = -1;
};

// $XDG_RUNTIME_DIR/ai.velto.app; none when the variable is unset, empty or not absolute.
std::optional<std::filesystem::path> endpoint_folder();

// "velto-" and a fresh ULID (time in Unix milliseconds, then 80 random bits).
std::string new_socket_name();
// Only "velto-" and 26 Crockford base-32 characters are names of ours.
bool valid_socket_name(std::string_view name);

enum class FolderCheck { Ours, Missing, Foreign };
// Whether the folder is a real directory (no link) owned by this user with no access for others.
FolderCheck check_private_folder(const std::filesystem::path& folder);
// Creates the folder 0700 when missing; refuses one that is not private to this user.
[[nodiscard]] std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool peer_is_same_user(int fd);

enum class ConnectKind { Connected, Unavailable, Refused };
struct ConnectOutcome {
  ConnectKind kind = ConnectKind::Unavailable;
  Fd socket;  // Connected only
};
// Reads the published name, connects, and checks the server's user.
ConnectOutcome connect_assistant_socket(const std::filesystem::path& folder);

// Writes the name through a temporary file of this writer's own and renames it into place.
[[nodiscard]] std::expected<void, std::string> publish_socket_name(const std::filesystem::path& folder, std::string_view name);

// The application's listening socket and its published name.
class AssistantEndpoint {
 public:
  AssistantEndpoint(Fd listener, std::string name, std::filesystem::path folder);
  AssistantEndpoint(AssistantEndpoint&&) noexcept = default;
  AssistantEndpoint& operator=(AssistantEndpoint&&) noexcept = default;
  // Withdraws the name file when it still holds this endpoint's name, and removes the socket.
  ~AssistantEndpoint();

  int listener() const { return listener_.get(); }
  const std::string& name() const { return name_; }
  std::filesystem::path socket_path() const { return folder_ / name_; }
  std::filesystem::path name_file() const { return folder_ / kNameFile; }

 private:
  Fd listener_;
  std::string name_;
  std::filesystem::path folder_;
};

// Makes the folder, binds a socket of a fresh name (0600, non-blocking) and publishes the name.
// A failing step is logged with its name; the caller gets the user text.
[[nodiscard]] std::expected<AssistantEndpoint, std::string> open_assistant_endpoint(const std::filesystem::path& folder);

// The next connection from this user: a connection of another user is closed and skipped.
// None when nothing waits (the listener is non-blocking); an error text when accept fails.
[[nodiscard]] std::expected<std::optional<Fd>, std::string> accept_same_user(int listener);

}  // namespace velto_relay
