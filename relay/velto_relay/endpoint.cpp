/*
 * Opens, publishes and finds the Unix socket that joins the assistant relay to the running app,
 * for one user alone. The serving side makes a private folder, binds a socket under a fresh random
 * name and then writes that name to a small file; the connecting side checks the folder, reads the
 * file and connects to the socket it names. Folder modes, owners and peer credentials are checked
 * on the way, so both sides must agree on the folder and on the form of the name. The endpoint
 * object removes its files when it is destroyed.
 */
#include "velto_relay/endpoint.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/core.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/random/ulid.hpp"
#include "velto_relay/messages.hpp"

namespace velto_relay {

namespace fs = std::filesystem;

// The old descriptor is closed before the new one is taken over. Without the self check, assigning
// an object to itself would close its own descriptor.
Fd& Fd::operator=(Fd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = o.release();
  }
  return *this;
}

// Setting -1 makes a second call harmless; otherwise it could close an unrelated file that was
// since given the same number.
void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

namespace {

// Crockford's base 32 alphabet, which leaves out I, L, O and U; lower case is not accepted either.
constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr std::string_view kPrefix = "velto-";

std::string errno_text(int e) { return std::strerror(e); }

// False when the path does not fit with its ending NUL: sun_path has 108 bytes on Linux, so 107
// characters is the longest. The NUL comes from clearing the structure first.
bool fill_address(const fs::path& path, sockaddr_un& addr) {
  const std::string p = path.string();
  if (p.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof(addr));
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.data(), p.size());
  return true;
}

// Returns the whole content, or none with the errno value in `err`, which is left untouched on
// success. O_NOFOLLOW makes the open fail when the file itself is a symbolic link.
std::optional<std::string> read_small_file(const fs::path& path, int& err) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) {
    err = errno;
    return std::nullopt;
  }
  std::string out;
  std::array<char, 256> buf{};
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
    // A name file is a few dozen bytes; anything larger is not ours.
    if (out.size() > 4096) {
      err = EINVAL;
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

#ifndef VELTO_USER_RUNTIME_BASE
#define VELTO_USER_RUNTIME_BASE "/run/user"
#endif

fs::path runtime_base() { return VELTO_USER_RUNTIME_BASE; }

// An absolute XDG_RUNTIME_DIR wins and leaves `runtime` empty. Without it, user 1000 gets
// "/run/user/1000/ai.velto.app" by default, with `runtime` set to "/run/user/1000", which tells
// the callers to check that parent folder too.
std::optional<EndpointFolder> endpoint_folder() {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  if (dir && *dir) {
    // A relative path would mean a different folder for each process's working directory, so the
    // two sides could miss each other.
    if (dir[0] != '/') return std::nullopt;
    return EndpointFolder{fs::path(dir) / "ai.velto.app"};
  }
  const fs::path runtime = runtime_base() / std::to_string(::geteuid());
  return EndpointFolder{runtime / "ai.velto.app", runtime};
}

// Gives a folder only when the environment names one that differs from the login default. With the
// default base and user 1000, "/run/user/1000/" gives none and "/tmp/rt" gives "/tmp/rt".
std::optional<std::string> runtime_dir_for_relay() {
  const auto where = endpoint_folder();
  // A filled `runtime` means the variable was unset or empty, so the default is already in use.
  if (!where || where->runtime) return std::nullopt;
  // The folder as the environment names it, compared without a trailing separator.
  const std::string named = where->folder.parent_path().string();
  const fs::path login = runtime_base() / std::to_string(::geteuid());
  if (fs::path(named).lexically_normal() == login.lexically_normal()) return std::nullopt;
  return named;
}

std::string new_socket_name() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // A clock set before 1970 gives a negative count, which would turn into a huge unsigned number;
  // it is taken as 0.
  return std::string(kPrefix) + velto_base::random::new_ulid(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

// The name comes from a file and is joined to the folder path, so its form is strict: 6 characters
// of prefix and 26 from the alphabet, 32 in all. A slash or a dot cannot pass, so the path stays
// inside the folder.
bool valid_socket_name(std::string_view name) {
  if (name.size() != kPrefix.size() + 26 || !name.starts_with(kPrefix)) return false;
  const std::string_view ulid = name.substr(kPrefix.size());
  // The first character carries only 3 bits.
  if (ulid[0] > '7') return false;
  for (char c : ulid) {
    if (kCrockford.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// lstat looks at the path itself, so a symbolic link counts as Foreign even if it leads to a
// folder of ours. Any group or other permission bit makes it Loose: 0750 leaves 050 under the
// mask, 0700 leaves 0. Errors other than a missing path also count as Foreign.
FolderCheck check_private_folder(const fs::path& folder) {
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? FolderCheck::Missing : FolderCheck::Foreign;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return FolderCheck::Foreign;
  return (st.st_mode & 077) != 0 ? FolderCheck::Loose : FolderCheck::Ours;
}

std::expected<void, std::string> make_private_folder(const fs::path& folder) {
  // A path that already exists is no failure here; the check that follows decides whether it can
  // be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(errno));
  switch (check_private_folder(folder)) {
    case FolderCheck::Ours: return {};
    case FolderCheck::Loose: {
      // Ours, left open (by hand or an older build): closed again through the folder itself, so
      // a link put in its place meanwhile is never followed.
      Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat st{};
      // The owner is read again from the open descriptor, since the path may by now name another
      // folder than the one checked above.
      if (!dir || ::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid() || ::fchmod(dir.get(), 0700) != 0) {
        return std::unexpected(fmt::format("{} is open to other users and could not be closed", folder.string()));
      }
      velto_base::logging::info("velto_app::assistant", "closed the assistant folder to other users", {{"folder", folder.string()}});
      return {};
    }
    // Also reached for Missing, when the folder vanished between mkdir and the check.
    default: return std::unexpected(fmt::format("{} is not a folder of this user's alone", folder.string()));
  }
}

// Makes one shell word of the text. A quote inside closes the string, adds an escaped quote and
// opens it again: it's becomes 'it'\''s'.
std::string shell_single_quote(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out.push_back(c);
    }
  }
  return out + "'";
}

std::string loose_folder_text(const fs::path& folder) {
  return fmt::format("Velto's assistant connection is in {}, which other users can open. Close it to them (chmod 700 {}), then try again.",
                     folder.string(), shell_single_quote(folder.string()));
}

// The kernel supplies these credentials, so the peer cannot choose them in what it sends. If they
// cannot be read, the peer counts as another user.
bool peer_is_same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred)) return false;
  return cred.uid == ::geteuid();
}

namespace {

ConnectOutcome refused(std::string text) {
  ConnectOutcome out;
  out.kind = ConnectKind::Refused;
  out.refusal = std::move(text);
  return out;
}

// Unavailable (nothing there yet), refused with its sentence, or none when the folder is private.
std::optional<ConnectOutcome> folder_refusal(const fs::path& folder) {
  switch (check_private_folder(folder)) {
    case FolderCheck::Missing: return ConnectOutcome{};
    case FolderCheck::Foreign: return refused(std::string(kRefusedText));
    case FolderCheck::Loose: return refused(loose_folder_text(folder));
    case FolderCheck::Ours: break;
  }
  return std::nullopt;
}

}  // namespace

ConnectOutcome connect_assistant_socket(const EndpointFolder& where) {
  // The parent goes first: a user who can write there could replace the folder inside it.
  if (where.runtime) {
    if (auto r = folder_refusal(*where.runtime)) return std::move(*r);
  }
  if (auto r = folder_refusal(where.folder)) return std::move(*r);
  const fs::path& folder = where.folder;
  ConnectOutcome out;
  int err = 0;
  auto name = read_small_file(folder / kNameFile, err);
  if (!name) {
    // Only a denied permission is a refusal. Other errors, such as no name file yet, leave the
    // default outcome, the same as for a missing folder.
    if (err == EACCES || err == EPERM) return refused(std::string(kRefusedText));
    return out;
  }
  // Text that is not a socket name is treated as if nothing had been published.
  if (!valid_socket_name(*name)) return out;
  sockaddr_un addr{};
  if (!fill_address(folder / *name, addr)) return out;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return out;
  int r;
  do {
    r = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    if (errno == EACCES || errno == EPERM) return refused(std::string(kRefusedText));
    return out;
  }
  // Checked before the socket is handed out, so nothing is sent to another user's process;
  // returning here closes the connection.
  if (!peer_is_same_user(fd.get())) return refused(std::string(kRefusedText));
  out.kind = ConnectKind::Connected;
  out.socket = std::move(fd);
  return out;
}

// The name is written to a temporary file and renamed over the real one. The rename is atomic
// within a folder, so a reader finds the old name or the new one whole, never a part.
std::expected<void, std::string> publish_socket_name(const fs::path& folder, std::string_view name) {
  // A temporary name of this writer's own: two publishers never write into one file.
  std::string tmp = (folder / "assistant.pipe.XXXXXX").string();
  Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
  if (!fd) return std::unexpected(errno_text(errno));
  std::size_t done = 0;
  while (done < name.size()) {
    const ssize_t n = ::write(fd.get(), name.data() + done, name.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error text is taken before unlink, which may change errno.
      const std::string e = errno_text(errno);
      ::unlink(tmp.c_str());
      return std::unexpected(e);
    }
    done += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (::rename(tmp.c_str(), (folder / kNameFile).c_str()) != 0) {
    const std::string e = errno_text(errno);
    ::unlink(tmp.c_str());
    return std::unexpected(e);
  }
  return {};
}

AssistantEndpoint::AssistantEndpoint(Fd listener, std::string name, fs::path folder)
    : listener_(std::move(listener)), name_(std::move(name)), folder_(std::move(folder)) {}

// The name file goes only if it still holds this endpoint's name, since a later endpoint may have
// published its own there. The socket file has a name of its own and goes without that check.
AssistantEndpoint::~AssistantEndpoint() {
  if (!listener_) return;  // moved from
  int err = 0;
  if (auto text = read_small_file(name_file(), err); text && *text == name_) ::unlink(name_file().c_str());
  ::unlink(socket_path().c_str());
}

namespace {

// The step and the detail go to the log; the caller gets one general sentence in their place.
std::unexpected<std::string> endpoint_failure(std::string_view step, std::string_view error) {
  velto_base::logging::warn("velto_app::assistant", "assistant endpoint did not open", {{"step", step}, {"error", error}});
  return std::unexpected(std::string(kEndpointOpenFailed));
}

// Returns a listening, non-blocking socket with its file name. Each call takes a new name, so a
// leftover socket file does not stand in the way of bind.
std::expected<std::pair<Fd, std::string>, std::string> bind_fresh(const fs::path& folder) {
  const std::string name = new_socket_name();
  sockaddr_un addr{};
  if (!fill_address(folder / name, addr)) return std::unexpected(std::string("the socket path is too long"));
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return std::unexpected(errno_text(errno));
  // The socket file is the user's alone from the moment it exists.
  if (::fchmod(fd.get(), 0600) != 0) return std::unexpected(errno_text(errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) return std::unexpected(errno_text(errno));
  // From bind on the socket file exists, so a failure here has to delete it; the earlier returns
  // have no file to remove.
  if (::chmod((folder / name).c_str(), 0600) != 0 || ::listen(fd.get(), SOMAXCONN) != 0) {
    const std::string e = errno_text(errno);
    ::unlink((folder / name).c_str());
    return std::unexpected(e);
  }
  return std::make_pair(std::move(fd), name);
}

}  // namespace

std::expected<AssistantEndpoint, std::string> open_assistant_endpoint(const EndpointFolder& where) {
  const fs::path& folder = where.folder;
  if (where.runtime) {
    // The login manager's folder is not ours to change: the user is told what to do.
    switch (check_private_folder(*where.runtime)) {
      case FolderCheck::Ours: break;
      case FolderCheck::Loose:
        (void)endpoint_failure("create the folder", fmt::format("{} is open to other users", where.runtime->string()));
        return std::unexpected(fmt::format(
            "Velto can't open its assistant connection: other users can open {}. Close it to them (chmod 700 {}), then turn Access off and "
            "on again.",
            where.runtime->string(), shell_single_quote(where.runtime->string())));
      case FolderCheck::Missing: return endpoint_failure("create the folder", fmt::format("{} does not exist", where.runtime->string()));
      case FolderCheck::Foreign:
        return endpoint_failure("create the folder", fmt::format("{} is not a folder of this user's alone", where.runtime->string()));
    }
  }
  if (auto r = make_private_folder(folder); !r) return endpoint_failure("create the folder", r.error());
  auto bound = bind_fresh(folder);
  // One more try, under a new name; if that fails too, its error is the one logged.
  if (!bound) bound = bind_fresh(folder);
  if (!bound) return endpoint_failure("create the pipe", bound.error());
  // The endpoint takes over the socket before the name is published, so if publishing fails its
  // destructor closes the socket and deletes the file.
  AssistantEndpoint endpoint(std::move(bound->first), bound->second, folder);
  if (auto r = publish_socket_name(folder, endpoint.name()); !r) return endpoint_failure("publish the pipe name", r.error());
  return endpoint;
}

// Returns the next connection from this user, an empty optional when a non-blocking listener has
// none waiting, or an error text. Connections from other users are closed and passed over within
// the same call.
std::expected<std::optional<Fd>, std::string> accept_same_user(int listener) {
  for (;;) {
    // The listener's non-blocking mode is not inherited on Linux, so the accepted socket is a
    // blocking one.
    Fd fd(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!fd) {
      // An interrupted call or a client that gave up while queued says nothing about the listener,
      // so the wait goes on.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<Fd>();
      return std::unexpected(errno_text(errno));
    }
    if (peer_is_same_user(fd.get())) return std::optional<Fd>(std::move(fd));
    velto_base::logging::warn("velto_app::assistant", "an assistant connection from another user was refused");
  }
}

}  // namespace velto_relay
