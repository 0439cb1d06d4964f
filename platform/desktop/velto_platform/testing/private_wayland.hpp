#pragma once
// For tests only: a Wayland desktop of a test's own, run headless. A compositor (sway's headless
// backend, KWin's virtual one, or mutter's headless one) with a private runtime folder, home and
// session bus, the bus's activation environment set so that the desktop portals it starts are
// the desktop's own (xdg-desktop-portal with its KDE or GNOME backend); and the programs a
// dictation goes into: a Wayland terminal running a command that writes what it receives to a
// file, and a GTK application (zenity's entry) whose text is read back through AT-SPI.
//
// Compositors refuse to run as root and a session bus admits only its own user, so a test
// program run as root (as CI runs) becomes an unprivileged user first: become_unprivileged(),
// at the start of main, before any thread or helper starts.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_platform::testing {

enum class Compositor : std::uint8_t { Sway, Kwin, Mutter };
std::string_view compositor_name(Compositor kind);

// Run as root, becomes the user nobody for the rest of the process, keeping only the right to
// read and search every folder (for a build tree under a folder closed to others), which the
// programs it starts inherit; otherwise does nothing. The error's text when it could not.
std::optional<std::string> become_unprivileged();

struct WaylandSessionOptions {
  unsigned width = 1280;
  unsigned height = 800;
  // More lines of sway's configuration (its key bindings, say).
  std::string sway_config;
};

// A program started in the session; it is ended when this goes.
class SessionProgram {
 public:
  explicit SessionProgram(pid_t pid) : pid_(pid) {}
  ~SessionProgram();
  SessionProgram(const SessionProgram&) = delete;
  SessionProgram& operator=(const SessionProgram&) = delete;
  pid_t pid() const { return pid_; }
  bool running();
  // Its exit status once it has ended within `bound`.
  std::optional<int> wait(std::chrono::milliseconds bound);

 private:
  pid_t pid_;
  std::optional<int> status_;
};

class PrivateWayland {
 public:
  explicit PrivateWayland(Compositor kind, WaylandSessionOptions options = {});
  ~PrivateWayland();
  PrivateWayland(const PrivateWayland&) = delete;
  PrivateWayland& operator=(const PrivateWayland&) = delete;

  bool up() const { return up_; }
  // Why it is not up (a program missing, or what the compositor said), for the test's skip.
  const std::string& why_not() const { return why_not_; }
  Compositor kind() const { return kind_; }
  // The session's folder (its runtime folder and home are under it).
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  const std::string& wayland_display() const { return wayland_display_; }
  // The compositor's X server (mutter's Xwayland); empty where none runs.
  const std::string& x_display() const { return x_display_; }
  // What a program started in the session gets: HOME, XDG_RUNTIME_DIR, WAYLAND_DISPLAY,
  // DBUS_SESSION_BUS_ADDRESS, XDG_CURRENT_DESKTOP and the rest, as NAME=value.
  const std::vector<std::string>& environment() const { return env_; }
  // Puts that environment into this process, for the clients a test runs in it.
  void enter() const;

  // Starts a program in the session, with `more_env` (NAME=value) over its environment.
  std::unique_ptr<SessionProgram> start(const std::vector<std::string>& argv,
                                        const std::vector<std::string>& more_env = {},
                                        const std::filesystem::path& log = {}) const;
  // Runs a program in the session to its end (at most `bound`); its output, none when it failed.
  std::optional<std::string> run(const std::vector<std::string>& argv,
                                 std::chrono::milliseconds bound = std::chrono::seconds(10)) const;

  // The app id (or X class) of the window with the keyboard focus, as the compositor tells it:
  // sway's tree, KWin's scripting; none where the compositor does not say (mutter).
  std::optional<std::string> focused_app() const;
  // Waits until the window of `app_id` has the focus.
  bool wait_for_focus(std::string_view app_id, std::chrono::milliseconds bound = std::chrono::seconds(15)) const;
  // A picture of the whole screen (grim on sway, KWin's screenshot interface).
  bool screenshot(const std::filesystem::path& png) const;
  // What the compositor wrote to its standard error.
  std::string log() const;

 private:
  bool start_bus();
  bool start_compositor(const WaylandSessionOptions& options);
  bool set_activation_environment();
  bool kwin_screenshot(const std::filesystem::path& png) const;

  Compositor kind_;
  unsigned width_, height_;
  bool up_ = false;
  std::string why_not_;
  std::filesystem::path root_, runtime_, home_;
  std::string wayland_display_, x_display_, bus_address_;
  std::vector<std::string> env_;
  std::unique_ptr<SessionProgram> bus_, compositor_;
};

// A Wayland terminal (foot on sway, weston-terminal elsewhere: foot stops on KWin's virtual
// output) running a command that writes every byte typed or pasted into it to a file.
class TerminalTarget {
 public:
  explicit TerminalTarget(const PrivateWayland& session);
  // Its command runs and its window has the focus.
  bool ready() const { return ready_; }
  std::string received() const;
  const std::string& app_id() const { return app_id_; }

 private:
  const PrivateWayland& session_;
  std::string app_id_;
  std::filesystem::path out_;
  std::unique_ptr<SessionProgram> program_;
  bool ready_ = false;
};

struct Entry;

// A GTK application on Wayland: zenity's text entry, its text read back through AT-SPI.
class GtkTarget {
 public:
  explicit GtkTarget(const PrivateWayland& session);
  ~GtkTarget();
  bool ready() const { return ready_; }
  // The entry's text; empty when it cannot be read.
  std::string received() const;
  const std::string& app_id() const { return app_id_; }

 private:
  Entry entry() const;
  const PrivateWayland& session_;
  std::string app_id_ = "zenity";
  std::unique_ptr<SessionProgram> program_;
  bool ready_ = false;
};

// Waits until `f` holds, at most `bound`.
template <class F>
bool eventually(F&& f, std::chrono::milliseconds bound) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    ::usleep(10000);
  }
  return f();
}

}  // namespace velto_platform::testing
