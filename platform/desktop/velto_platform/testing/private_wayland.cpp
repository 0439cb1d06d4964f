/*
 * Builds a headless desktop in a temporary folder, in an order that matters: the session bus, then
 * the compositor, then the bus's activation environment; `up_` is set once all three have
 * succeeded. The shared state is `env_`, which the constructor fills, `start_compositor` corrects
 * as the real socket names appear, and `start()` and `run()` hand to the programs they spawn. Each
 * long-lived process belongs to a `SessionProgram`, which reaps it and ends it on destruction. The
 * target classes build on this: they start a client, wait until it can take input, and read back
 * what reached it. A root process has to call `become_unprivileged()` before it makes a session.
 */
#include "velto_platform/testing/private_wayland.hpp"

#include <cairo.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "velto_base/testing/tied_child.hpp"

extern char** environ;

namespace velto_platform::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string_view compositor_name(Compositor kind) {
  switch (kind) {
    case Compositor::Sway: return "sway";
    case Compositor::Kwin: return "kwin";
    case Compositor::Mutter: return "mutter";
  }
  // Reached only by a value outside the enumerators.
  return "sway";
}

// No value means success, and also that the process was not root and nothing changed.
std::optional<std::string> become_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return std::string("there is no user nobody to run the compositors as");
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  // The checkout may lie in a folder only root may enter (CI's clone under /root): the user
  // keeps the one right to read and search every folder, and hands it to what it starts, so that
  // the programs and models of the build tree stay in reach. Nothing else of root's stays.
  ::prctl(PR_SET_KEEPCAPS, 1);
  // Groups go first, then the group id, then the user id: once the user id is given up, the
  // process may no longer change the other two. The keep-capabilities flag set above lets the
  // permitted set survive the change of user; without it the capset below would have nothing to
  // keep.
  if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 || ::setresuid(uid, uid, uid) != 0) {
    return std::string("could not become the user nobody");
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  // Version 3 of the interface splits each set into two 32-bit words. CAP_DAC_READ_SEARCH is
  // number 2, so it lies in the first word as 1 << 2 = 4; the zeroed remainder drops every other
  // capability.
  __user_cap_data_struct caps[2]{};
  const unsigned bit = 1u << CAP_DAC_READ_SEARCH;
  caps[0].effective = caps[0].permitted = caps[0].inheritable = bit;
  // A capability can be raised into the ambient set only while it is both permitted and
  // inheritable, so capset comes first. The ambient set is what carries it through exec into
  // ordinary programs. Both calls act on the calling thread alone, which is why no other thread
  // may exist yet.
  if (::syscall(SYS_capset, &header, caps) != 0 ||
      ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_DAC_READ_SEARCH, 0, 0) != 0) {
    return std::string("could not keep the right to read the build tree as the user nobody");
  }
  // A change of user leaves the process's /proc files root's; the portal reads them to learn
  // who calls it.
  ::prctl(PR_SET_DUMPABLE, 1);
  // Nothing of root's session may leak into the desktops started from here.
  for (const char* name : {"XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY",
                           "SWAYSOCK", "XDG_SESSION_TYPE", "XDG_CURRENT_DESKTOP"}) {
    ::unsetenv(name);
  }
  ::setenv("HOME", "/tmp", 1);
  return std::nullopt;
}

SessionProgram::~SessionProgram() {
  // Once the status is known the child has been reaped and its pid may belong to another process,
  // so it must not be signalled.
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  // Two seconds to end on SIGTERM, then SIGKILL. The blocking waitpid after it leaves no zombie.
  if (!wait(2s)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Polls once without sleeping. It also reaps a program that has just ended, so it stays false from
// then on.
bool SessionProgram::running() { return pid_ > 0 && !wait(0ms); }

// Polls at least once, even with a bound of zero, and returns no value while the program still
// runs. An ordinary exit gives its own code, a signal 128 plus its number: SIGTERM (15) gives 143.
std::optional<int> SessionProgram::wait(std::chrono::milliseconds bound) {
  // A child can be reaped only once, so the first result is kept for later calls.
  if (status_) return status_;
  const auto end = std::chrono::steady_clock::now() + bound;
  do {
    int st = 0;
    const pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    // waitpid cannot report on this child. Recording -1 makes it count as ended, and as failed for
    // `run()`.
    if (r < 0) {
      status_ = -1;
      return status_;
    }
    if (bound.count() > 0) std::this_thread::sleep_for(5ms);
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

namespace {

// A file that is missing or cannot be opened reads as empty, so callers can poll a log before it
// exists.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

bool have(const std::string& program) { return !velto_base::testing::find_on_path(program).empty(); }

// Sets variables over a copy of `env`, replacing entries of the same name. The compared prefix
// includes the '=', so "HOME=/a" replaces "HOME=/b" but leaves "HOMEPAGE=x". Every entry of `more`
// needs an '=': without one the prefix is empty and matches everything.
std::vector<std::string> with(std::vector<std::string> env, const std::vector<std::string>& more) {
  for (const auto& m : more) {
    const auto name = m.substr(0, m.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(name); });
    env.push_back(m);
  }
  return env;
}

// Standard output and error both go to `out_fd`, unless it is negative. Descriptors in `keep` are
// mapped to their own numbers, so that an argument naming one still fits in the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd,
            std::vector<int> keep = {}) {
  velto_base::testing::TiedChildSpec spec;
  spec.argv = argv;
  spec.env = env;
  if (out_fd >= 0) spec.dup2s = {{out_fd, 1}, {out_fd, 2}};
  for (auto fd : keep) spec.dup2s.emplace_back(fd, fd);
  return velto_base::testing::spawn_tied_child(spec);
}

}  // namespace

PrivateWayland::PrivateWayland(Compositor kind, WaylandSessionOptions options)
    : kind_(kind), width_(options.width), height_(options.height) {
  const char* program = kind == Compositor::Sway ? "sway" : kind == Compositor::Kwin ? "kwin_wayland" : "mutter";
  for (const char* p : {program, "dbus-daemon", "dbus-update-activation-environment"}) {
    if (!have(p)) {
      why_not_ = std::string(p) + " is not installed (scripts/setup.sh installs it)";
      return;
    }
  }
  if (::geteuid() == 0) {
    why_not_ = "the compositors refuse to run as root: the test program must call become_unprivileged() first";
    return;
  }
  // mkdtemp writes the chosen name into this array, so it cannot be a string literal.
  char tmpl[] = "/tmp/velto-wayland-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    why_not_ = "could not make a folder for the session";
    return;
  }
  root_ = tmpl;
  runtime_ = root_ / "run";
  home_ = root_ / "home";
  for (const auto& d : {runtime_, home_ / ".config", home_ / ".local/share", home_ / ".cache"}) fs::create_directories(d);
  // The XDG base directory rules ask for a runtime folder that only its owner can enter.
  fs::permissions(runtime_, fs::perms::owner_all);
  // KWin and mutter are told to use this name. Sway picks its own, and `start_compositor` then
  // replaces this one.
  wayland_display_ = "wayland-velto";
  const char* desktop = kind == Compositor::Sway ? "sway" : kind == Compositor::Kwin ? "KDE" : "GNOME";
  // Written from scratch instead of copied from this process, so the variables of the session the
  // test was started from stay out.
  env_ = {"HOME=" + home_.string(),
          "XDG_RUNTIME_DIR=" + runtime_.string(),
          "XDG_CONFIG_HOME=" + (home_ / ".config").string(),
          "XDG_DATA_HOME=" + (home_ / ".local/share").string(),
          "XDG_CACHE_HOME=" + (home_ / ".cache").string(),
          "XDG_SESSION_TYPE=wayland",
          std::string("XDG_CURRENT_DESKTOP=") + desktop,
          "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
          "LANG=C.UTF-8",
          "QT_QPA_PLATFORM=wayland",
          "WAYLAND_DISPLAY=" + wayland_display_,
          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_ / "bus").string()};
  // Keeps our sanitizer settings and the tests' model folder for the programs started here.
  for (char** e = environ; *e; ++e) {
    const std::string_view v(*e);
    if (v.starts_with("WAYLAND_DEBUG") || v.starts_with("ASAN_") || v.starts_with("UBSAN_") || v.starts_with("LSAN_") || v.starts_with("VELTO_")) {
      env_.emplace_back(v);
    }
  }
  // Stops at the first failure. The compositor needs the bus, and the activation environment needs
  // the display name that `start_compositor` leaves in `env_`.
  if (!start_bus() || !start_compositor(options) || !set_activation_environment()) return;
  up_ = true;
}

PrivateWayland::~PrivateWayland() {
  // The compositor is a client of the bus, so it ends first; the folder goes only after both have
  // stopped using it.
  compositor_.reset();
  bus_.reset();
  // What the bus started (the portals, the accessibility bus) ends with it; what it left is
  // only files.
  std::error_code ec;
  // `root_` is empty when the constructor gave up before making the folder. Setting
  // VELTO_KEEP_WAYLAND to any value keeps the folder with its logs. The error code keeps
  // remove_all from throwing inside a destructor.
  if (!root_.empty() && !std::getenv("VELTO_KEEP_WAYLAND")) fs::remove_all(root_, ec);
}

void PrivateWayland::enter() const {
  for (const auto& e : env_) {
    // Splits at the first '=' only, since values may hold more:
    // "DBUS_SESSION_BUS_ADDRESS=unix:path=/x" gives the value "unix:path=/x".
    const auto eq = e.find('=');
    ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  ::unsetenv("DISPLAY");
  // The line above also clears the DISPLAY that the loop may have taken from `env_`, so it is set
  // again where the session has an X server.
  if (!x_display_.empty()) ::setenv("DISPLAY", x_display_.c_str(), 1);
}

bool PrivateWayland::start_bus() {
  int fds[2];
  // Made without close-on-exec, as the daemon has to inherit the write end whose number it gets in
  // --print-address.
  if (::pipe(fds) != 0) return false;
  auto env = env_;
  const fs::path log = root_ / "bus.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const pid_t pid = spawn({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + (runtime_ / "bus").string(),
                           "--print-address=" + std::to_string(fds[1])},
                          env, out, {fds[1]});
  ::close(fds[1]);
  if (out >= 0) ::close(out);
  // The daemon prints its address once it listens, so reading this line is also the wait for it to
  // start. This process has closed its own write end, so a daemon that dies early ends the loop
  // with an empty address instead of blocking it.
  std::string address;
  char c;
  while (pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') address += c;
  ::close(fds[0]);
  bus_ = std::make_unique<SessionProgram>(pid);
  if (address.empty()) {
    why_not_ = "the session bus did not start: " + read_all(log);
    return false;
  }
  // Kept as the daemon printed it, for `kwin_screenshot`, which connects by address and not
  // through the environment.
  bus_address_ = address;
  return true;
}

bool PrivateWayland::start_compositor(const WaylandSessionOptions& options) {
  const fs::path log = root_ / "compositor.log";
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string size = std::to_string(options.width) + "x" + std::to_string(options.height);
  std::vector<std::string> argv, env = env_;
  switch (kind_) {
    case Compositor::Sway: {
      const fs::path config = root_ / "sway.config";
      // The temporary stream closes at the end of the statement, so the file is complete before
      // sway reads it. The caller's lines come after the fixed ones.
      std::ofstream(config) << "output HEADLESS-1 resolution " << size << "\n"
                            << "xwayland disable\n"
                            << "default_border none\n"
                            << "focus_on_window_activation focus\n"
                            << options.sway_config << "\n";
      argv = {"sway", "-c", config.string()};
      // No real outputs, no input devices, and drawing in software, so neither a seat nor a GPU is
      // needed.
      env = with(env, {"WLR_BACKENDS=headless", "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"});
      break;
    }
    case Compositor::Kwin: {
      // The installed program carries a file capability that an unprivileged user cannot be
      // granted; a copy without it runs.
      const fs::path copy = root_ / "kwin_wayland";
      std::error_code ec;
      // Errors are not checked here: if the copy fails, the compositor does not start, and that is
      // reported below.
      fs::copy_file(velto_base::testing::find_on_path("kwin_wayland"), copy, ec);
      fs::permissions(copy, fs::perms::owner_all, ec);
      argv = {copy.string(), "--virtual", "--socket", wayland_display_, "--width", std::to_string(options.width),
              "--height", std::to_string(options.height), "--no-lockscreen"};
      // The screenshot interface otherwise admits only programs that KWin's desktop files name.
      env = with(env, {"KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1"});
      break;
    }
    case Compositor::Mutter:
      argv = {"mutter", "--headless", "--wayland", "--virtual-monitor", size, "--wayland-display", wayland_display_};
      break;
  }
  // For a client this variable names a display to connect to, while the compositor is the one
  // creating it. Only the local copy loses the entry.
  std::erase_if(env, [](const std::string& e) { return e.starts_with("WAYLAND_DISPLAY="); });
  compositor_ = std::make_unique<SessionProgram>(spawn(argv, env, out));
  if (out >= 0) ::close(out);
  const bool socket = eventually(
      [&] {
        // A compositor that has died ends the wait at once instead of after 20 seconds. True
        // therefore does not mean that the socket exists, and `running()` is asked again below.
        if (!compositor_->running()) return true;
        if (kind_ == Compositor::Sway) {
          for (const auto& e : fs::directory_iterator(runtime_)) {
            const auto name = e.path().filename().string();
            // Of "wayland-1" and "wayland-1.lock" only the first is the socket. Until it appears
            // the provisional name stays, which matches no file, so the wait goes on.
            if (name.starts_with("wayland-") && !name.ends_with(".lock")) wayland_display_ = name;
          }
        }
        return fs::exists(runtime_ / wayland_display_);
      },
      20s);
  if (!socket || !compositor_->running()) {
    why_not_ = std::string(compositor_name(kind_)) + " did not start: " + read_all(log);
    return false;
  }
  // From here on `run()` and `start()` reach the real socket.
  env_ = with(env_, {"WAYLAND_DISPLAY=" + wayland_display_});
  if (kind_ == Compositor::Sway) {
    // swaymsg finds sway through SWAYSOCK, so `focused_app()` depends on this. A timeout is not
    // treated as a failed start.
    eventually([&] {
      for (const auto& e : fs::directory_iterator(runtime_)) {
        const auto name = e.path().filename().string();
        if (name.starts_with("sway-ipc.")) {
          env_ = with(env_, {"SWAYSOCK=" + e.path().string()});
          return true;
        }
      }
      return false;
    }, 10s);
  }
  const auto named_on_bus = [&](std::string_view name) {
    // gdbus prints each name in single quotes. Searching with them keeps 'org.kde.KWin' from
    // matching inside a longer name such as 'org.kde.KWin.ScreenShot2'.
    const auto quoted = "'" + std::string(name) + "'";
    // The result is dropped: if the name does not appear within 20 seconds, the start carries on.
    eventually([&] {
      auto names = run({"gdbus", "call", "--session", "-d", "org.freedesktop.DBus", "-o", "/org/freedesktop/DBus", "-m",
                        "org.freedesktop.DBus.ListNames"});
      return names && names->find(quoted) != std::string::npos;
    }, 20s);
  };
  if (kind_ == Compositor::Mutter) {
    // Its socket comes before its names on the bus, which the program reads to know GNOME by; a
    // GNOME session starts programs once the shell is up.
    named_on_bus("org.gnome.Mutter.DisplayConfig");
    // Mutter names its Xwayland display in its log.
    eventually([&] {
      const std::string text = read_all(log);
      const auto at = text.find("Using public X11 display ");
      if (at == std::string::npos) return false;
      const auto from = at + std::string_view("Using public X11 display ").size();
      // Takes what stands between the phrase and the next comma or line end: "Using public X11
      // display :1, ..." gives ":1".
      x_display_ = text.substr(from, text.find_first_of(",\n", from) - from);
      return true;
    }, 10s);
    if (!x_display_.empty()) {
      // Appending is enough, since the constructor puts neither DISPLAY nor XAUTHORITY into
      // `env_`. The authority file holds the cookie that X clients present to this Xwayland.
      env_.push_back("DISPLAY=" + x_display_);
      for (const auto& e : fs::directory_iterator(runtime_)) {
        if (e.path().filename().string().starts_with(".mutter-Xwaylandauth")) env_.push_back("XAUTHORITY=" + e.path().string());
      }
    }
  }
  if (kind_ == Compositor::Kwin) {
    // Its global shortcuts service is part of KWin; it is there once KWin's own name is.
    named_on_bus("org.kde.KWin");
  }
  return true;
}

bool PrivateWayland::set_activation_environment() {
  // The portals (and what else the bus starts) find the desktop through these.
  std::vector<std::string> argv{"dbus-update-activation-environment"};
  for (const auto& e : env_) {
    // The daemon was itself started with this same PATH.
    if (e.starts_with("PATH=")) continue;
    argv.push_back(e);
  }
  if (!run(argv)) {
    why_not_ = "the session bus's activation environment could not be set";
    return false;
  }
  return true;
}

std::unique_ptr<SessionProgram> PrivateWayland::start(const std::vector<std::string>& argv,
                                                      const std::vector<std::string>& more_env,
                                                      const fs::path& log) const {
  // An empty `log`, or one that cannot be opened, sends the output to /dev/null. Logs are appended
  // to, so programs sharing a file keep each other's lines. The result is never null; `running()`
  // tells whether the program lives.
  int out = -1;
  if (!log.empty()) out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (out < 0) out = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t pid = spawn(argv, with(env_, more_env), out);
  ::close(out);
  return std::make_unique<SessionProgram>(pid);
}

// The text returned holds standard output and standard error together. No value covers a failed
// start, a non-zero exit and a timeout alike.
std::optional<std::string> PrivateWayland::run(const std::vector<std::string>& argv, std::chrono::milliseconds bound) const {
  int fds[2];
  // Close-on-exec keeps the pipe from leaking into other children; the copies made for descriptors
  // 1 and 2 do not carry the flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  const pid_t pid = spawn(argv, env_, fds[1]);
  ::close(fds[1]);
  // If the bound passes first, this object's destructor ends the program on return.
  SessionProgram program(pid);
  std::string out;
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fds[0], POLLIN, 0};
    // Waits in slices of 50 ms, so a silent program cannot hold the loop past the deadline.
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // Output may end just before the program exits, so it gets at least 100 ms: with 50 ms of the
  // bound left, it still waits 100.
  const auto status = program.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max<std::chrono::steady_clock::duration>(end - std::chrono::steady_clock::now(), 100ms)));
  if (!status || *status != 0) return std::nullopt;
  return out;
}

// No value means the compositor could not be asked or named no window.
std::optional<std::string> PrivateWayland::focused_app() const {
  if (kind_ == Compositor::Sway) {
    auto tree = run({"swaymsg", "-t", "get_tree"});
    if (!tree) return std::nullopt;
    // The focused node is the one whose "focused" is true; its app_id follows within the node.
    std::size_t at = 0;
    // Searches swaymsg's JSON as plain text. It relies on a node's "id" coming before its
    // "focused", and on the next "id" opening another node.
    while ((at = tree->find("\"focused\": true", at)) != std::string::npos) {
      const auto start = tree->rfind("\"id\":", at);
      const auto app = tree->find("\"app_id\": ", start);
      const auto next = tree->find("\"id\":", at);
      // An app_id found beyond the next "id" belongs to a different node and must not be taken for
      // the focused one.
      if (app != std::string::npos && (next == std::string::npos || app < next)) {
        // The key with its colon and space is 10 characters long, so `app + 10` is where the value
        // begins. For "foot" the quotes lie at app + 10 and app + 15, leaving 4 characters; a null
        // value has no quote there and is passed over.
        const auto q = tree->find('"', app + 10);
        if (q == app + 10) {
          const auto e = tree->find('"', q + 1);
          return tree->substr(q + 1, e - q - 1);
        }
      }
      at += 1;
    }
    return std::nullopt;
  }
  if (kind_ == Compositor::Kwin) {
    // A script of KWin's own prints the active window's class into the compositor's log.
    static std::atomic<int> count{0};
    // Process id and counter make the marker new for each call, so a line left in the log by an
    // earlier query cannot answer this one.
    const std::string marker = "velto-focus-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
    const fs::path script = root_ / (marker + ".js");
    std::ofstream(script) << "var c = workspace.activeClient;\nprint('" << marker
                          << ":' + (c ? c.resourceClass : '') + ':end');\n";
    auto loaded = run({"gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
                       "org.kde.kwin.Scripting.loadScript", script.string(), marker});
    if (!loaded) return std::nullopt;
    // Starts the scripts loaded since the last start.
    (void)run({"gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
               "org.kde.kwin.Scripting.start"});
    // Stays without a value if nothing is printed within 3 seconds; the script is unloaded either
    // way. With no active window KWin prints an empty class, which comes back as an empty string.
    std::optional<std::string> found;
    eventually([&] {
      const std::string text = log();
      const auto at = text.rfind(marker + ":");
      if (at == std::string::npos) return false;
      const auto from = at + marker.size() + 1;
      // For "velto-focus-412-0:zenity:end" the marker has 17 characters, so the text starts at `at
      // + 18` and ends before ":end", giving "zenity".
      found = text.substr(from, text.find(":end", from) - from);
      return true;
    }, 3s);
    (void)run({"gdbus", "call", "--session", "-d", "org.kde.KWin", "-o", "/Scripting", "-m",
               "org.kde.kwin.Scripting.unloadScript", marker});
    return found;
  }
  return std::nullopt;
}

bool PrivateWayland::wait_for_focus(std::string_view app_id, std::chrono::milliseconds bound) const {
  if (kind_ == Compositor::Mutter) {
    // Mutter does not say; it gives a new window the focus once it maps.
    std::this_thread::sleep_for(1s);
    return true;
  }
  // A query without an answer compares unequal and is simply repeated. A single query can take
  // seconds and `eventually` asks once more after the deadline, so the call may outlast `bound`.
  return eventually([&] { return focused_app() == app_id; }, bound);
}

bool PrivateWayland::screenshot(const fs::path& png) const {
  if (kind_ == Compositor::Sway) return run({"grim", png.string()}).has_value();
  if (kind_ == Compositor::Kwin) return kwin_screenshot(png);
  // There is no screenshot route for mutter here.
  return false;
}

bool PrivateWayland::kwin_screenshot(const fs::path& png) const {
  // KWin's screenshot interface writes the picture into a pipe, raw, and says its size and
  // layout in the answer.
  GError* error = nullptr;
  // Connects to this session's bus by address, so it works whether or not the test has called
  // `enter()`.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      bus_address_.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return false;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    g_object_unref(bus);
    return false;
  }
  // The list takes ownership of the write end, so only the read end is closed by hand below.
  GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  std::string bytes;
  // Reads while the call is under way: a 1280x800 picture at 4 bytes a pixel is 4,096,000 bytes,
  // far more than a pipe holds, and its writer would stall. `bytes` belongs to this thread until
  // the join.
  std::thread reader([&] {
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<std::size_t>(n));
  });
  // The last argument, the handle, is an index into the descriptor list and not a descriptor. The
  // call gives up after 10,000 ms.
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus, "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", "CaptureArea",
      g_variant_new("(iiuua{sv}h)", 0, 0, width_, height_, &options, 0), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
      10000, list, nullptr, nullptr, &error);
  // Must come before the join: the list owns this process's write end, and the reader sees the end
  // of the data only when every write end is closed.
  g_object_unref(list);
  reader.join();
  ::close(fds[0]);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  GVariant* results = g_variant_get_child_value(reply, 0);
  guint32 width = 0, height = 0, stride = 0;
  (void)g_variant_lookup(results, "width", "u", &width);
  (void)g_variant_lookup(results, "height", "u", &height);
  (void)g_variant_lookup(results, "stride", "u", &stride);
  g_variant_unref(results);
  g_variant_unref(reply);
  // A width or height absent from the answer stays 0 and is refused, as is a picture cut short:
  // 800 rows with a stride of 5120 need 4,096,000 bytes. The cast makes the product 64-bit on
  // 64-bit machines.
  if (width == 0 || height == 0 || bytes.size() < std::size_t(stride) * height) return false;
  // QImage's ARGB32 (premultiplied) is cairo's ARGB32 on a little-endian machine.
  cairo_surface_t* image = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(bytes.data()),
                                                               CAIRO_FORMAT_ARGB32, static_cast<int>(width),
                                                               static_cast<int>(height), static_cast<int>(stride));
  // The surface draws on the memory of `bytes` without copying it, so `bytes` has to outlive it.
  const bool ok = cairo_surface_write_to_png(image, png.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(image);
  return ok;
}

std::string PrivateWayland::log() const { return read_all(root_ / "compositor.log"); }

// Holds the session by reference, so the session must outlive the target.
TerminalTarget::TerminalTarget(const PrivateWayland& session) : session_(session) {
  out_ = session.root() / "terminal.out";
  // The command creates this file after stty and before cat, so its existence shows that the
  // terminal is already raw.
  const fs::path ready = session.root() / "terminal.ready";
  // Raw and without echo: every byte that arrives goes to the file as it comes.
  const std::string command = "stty raw -echo; : > '" + ready.string() + "'; exec cat > '" + out_.string() + "'";
  if (session.kind() == Compositor::Sway) {
    app_id_ = "foot";
    program_ = session.start({"foot", "--app-id=foot", "sh", "-c", command}, {}, session.root() / "terminal.log");
  } else {
    // weston-terminal runs its shell without arguments, interactive: the command comes from ENV.
    app_id_ = "org.freedesktop.weston.wayland-terminal";
    const fs::path rc = session.root() / "terminal.rc";
    std::ofstream(rc) << command << "\n";
    program_ = session.start({"weston-terminal", "--shell=/bin/sh"}, {"ENV=" + rc.string()},
                             session.root() / "terminal.log");
  }
  // Focus is waited for only once the file exists; a timeout in either step leaves the target not
  // ready.
  ready_ = eventually([&] { return fs::exists(ready); }, 20s) && session.wait_for_focus(app_id_);
}

std::string TerminalTarget::received() const { return read_all(out_); }

// Defined here because the header only declares it; `found` stays false when the reader gave no
// answer.
struct Entry {
  std::string text;
  bool found = false;
  bool focused = false;
};

GtkTarget::GtkTarget(const PrivateWayland& session) : session_(session) {

  // `entry()` looks the application up by this program's process id, so zenity is started directly
  // and not through a shell.
  program_ = session.start({"zenity", "--entry", "--title=Velto target", "--text=Dictate here"}, {},
                           session.root() / "gtk.log");
  // The compositor activates the window before the entry has the keyboard: the entry says when.
  ready_ = session.wait_for_focus(app_id_) && eventually([&] { return entry().focused; }, 15s);
}

GtkTarget::~GtkTarget() = default;

std::string GtkTarget::received() const { return entry().text; }

Entry GtkTarget::entry() const {
  // libatspi keeps one connection for its process, to the bus it found first: the reader runs
  // in the session, once a question.
  auto out = session_.run({VELTO_ATSPI_READER, std::to_string(program_->pid())}, 5s);
  Entry e;
  // The shortest valid answer is two characters: "- " is an entry that is empty and unfocused,
  // while "F hi" is a focused one holding "hi".
  if (!out || out->size() < 2) return e;
  e.found = true;
  e.focused = (*out)[0] == 'F';
  e.text = out->substr(2);
  return e;
}

}  // namespace velto_platform::testing
