#pragma once
// The meeting point of the application and the relay: a Unix socket in a private folder of the
// user's runtime directory, whose current name the application publishes in `assistant.pipe`.
// Both ends check that the other runs as the same user.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// Where the endpoint lies. The runtime folder is $XDG_RUNTIME_DIR, which clients often leave out
// of a relay's environment (the MCP SDK passes only HOME, LOGNAME, PATH, SHELL, TERM and USER);
// then it is the one the login manager makes for the user, `runtime_base()`/<uid>, which must be
// this user's alone as the endpoint folder must.
struct EndpointFolder {
  EndpointFolder(std::filesystem::path f, std::optional<std::filesystem::path> r = std::nullopt)
      : folder(std::move(f)), runtime(std::move(r)) {}
  std::filesystem::path folder;
  // The runtime folder to check as well; none when the environment named it.
  std::optional<std::filesystem::path> runtime;
};
// /run/user, unless the build names another base (the test trees do, so that no test reaches the
// real one).
std::filesystem::path runtime_base();
// <runtime folder>/ai.velto.app; none when XDG_RUNTIME_DIR is set but not absolute.
std::optional<EndpointFolder> endpoint_folder();
// The variable that names the runtime folder.
inline constexpr std::string_view kRuntimeDirVariable = "XDG_RUNTIME_DIR";
// What a relay started by an assistant client must be handed as XDG_RUNTIME_DIR to find this
// process's endpoint: none when that endpoint is in the login manager's folder, which the relay
// finds by itself (or when there is no usable folder at all).
std::optional<std::string> runtime_dir_for_relay();

// "velto-" and a fresh ULID (time in Unix milliseconds, then 80 random bits).
std::string new_socket_name();
// Only "velto-" and 26 Crockford base-32 characters are names of ours.
bool valid_socket_name(std::string_view name);

enum class FolderCheck { Ours, Missing, Foreign, Loose };
// Ours: a real directory (no link) of this user with no access for others; Loose: this user's,
// but others may enter it; Foreign: anything else that is there.
FolderCheck check_private_folder(const std::filesystem::path& folder);
// Creates the folder 0700 when missing and closes one of this user's that others may enter;
// refuses one that is not this user's.
[[nodiscard]] std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);
// What the relay says of a folder of the user's own that others may enter, and what to do.
std::string loose_folder_text(const std::filesystem::path& folder);
// 'text' for a POSIX shell.
std::string shell_single_quote(std::string_view text);

// Whether the process at the other end of a connected Unix socket runs as this user.
bool peer_is_same_user(int fd);

enum class ConnectKind { Connected, Unavailable, Refused };
struct ConnectOutcome {
  ConnectKind kind = ConnectKind::Unavailable;
  Fd socket;            // Connected only
  std::string refusal;  // Refused only: the whole sentence for the user
};
// Reads the published name, connects, and checks the server's user.
ConnectOutcome connect_assistant_socket(const EndpointFolder& where);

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
[[nodiscard]] std::expected<AssistantEndpoint, std::string> open_assistant_endpoint(const EndpointFolder& where);

// The next connection from this user: a connection of another user is closed and skipped.
// None when nothing waits (the listener is non-blocking); an error text when accept fails.
[[nodiscard]] std::expected<std::optional<Fd>, std::string> accept_same_user(int listener);

}  // namespace velto_relay
