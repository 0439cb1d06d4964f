#pragma once
// The desktop window shell: windows with a web view, the monitors, the main loop, events to
// the pages and commands from them. The program uses the GTK and WebKitGTK backend; tests use
// the fake. Every operation may be called from any thread: the backend runs it on the main
// loop and waits for its answer.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_platform::desktop {

template <class T>
using ShellResult = std::expected<T, std::string>;

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PhysicalPosition&, const PhysicalPosition&) = default;
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PhysicalSize&, const PhysicalSize&) = default;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  // The work area leaves out panels and docks; the monitor rectangle when it cannot be read.
  PhysicalPosition work_position;
  PhysicalSize work_size;
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

// What a window is built from; sizes in logical pixels.
struct WindowOptions {
  std::string label;
  // The page, as a path on the interface's own scheme ("index.html").
  std::string start_page;
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  bool centered = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focusable = true;
  bool focus_on_show = true;
  bool transparent = false;
  bool visible = false;
  bool shadow = true;
  // RGBA pixels of the window icon (width × height × 4), or empty.
  std::vector<std::uint8_t> icon_rgba;
  std::uint32_t icon_width = 0;
  std::uint32_t icon_height = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;

  [[nodiscard]] virtual ShellResult<void> show() = 0;
  [[nodiscard]] virtual ShellResult<void> hide() = 0;
  [[nodiscard]] virtual ShellResult<void> unminimize() = 0;
  [[nodiscard]] virtual ShellResult<void> set_focus() = 0;
  [[nodiscard]] virtual ShellResult<void> maximize() = 0;
  [[nodiscard]] virtual ShellResult<bool> is_visible() = 0;
  // Whether the window was ever on screen: one that never was has no frame of its own yet.
  [[nodiscard]] virtual ShellResult<bool> was_ever_shown() = 0;
  [[nodiscard]] virtual ShellResult<bool> is_minimized() = 0;
  [[nodiscard]] virtual ShellResult<bool> is_maximized() = 0;
  [[nodiscard]] virtual ShellResult<bool> is_fullscreen() = 0;
  // The outer frame's top-left corner and the inner (client) size, in physical pixels.
  [[nodiscard]] virtual ShellResult<PhysicalPosition> outer_position() = 0;
  [[nodiscard]] virtual ShellResult<PhysicalSize> inner_size() = 0;
  [[nodiscard]] virtual ShellResult<PhysicalSize> outer_size() = 0;
  [[nodiscard]] virtual ShellResult<double> scale_factor() = 0;
  [[nodiscard]] virtual ShellResult<void> set_outer_position(PhysicalPosition to) = 0;
  [[nodiscard]] virtual ShellResult<void> set_inner_size(PhysicalSize to) = 0;
  [[nodiscard]] virtual ShellResult<std::optional<Monitor>> current_monitor() = 0;
  [[nodiscard]] virtual ShellResult<void> set_always_on_top(bool on) = 0;
  // What the shell last set (its own cache); the window manager's view is `os_keeps_above`.
  [[nodiscard]] virtual ShellResult<bool> is_always_on_top() = 0;
  // The window manager's own view of the keep-above state, when the shell can ask it.
  [[nodiscard]] virtual ShellResult<std::optional<bool>> os_keeps_above() = 0;
  [[nodiscard]] virtual ShellResult<void> set_ignore_cursor_events(bool ignore) = 0;
  [[nodiscard]] virtual ShellResult<void> set_skip_taskbar(bool skip) = 0;
  [[nodiscard]] virtual ShellResult<void> set_background_color(Rgb color) = 0;
};

// One call of a page: the command's name and its arguments as JSON text.
struct PageCall {
  std::string window_label;
  std::string command;
  std::string args_json;
};

// The answer to a page call: ok with a JSON value, or an error text.
using PageReply = std::function<void(ShellResult<std::string> json_or_error)>;
using PageCallHandler = std::function<void(PageCall call, PageReply reply)>;

class WindowShell {
 public:
  virtual ~WindowShell() = default;

  [[nodiscard]] virtual ShellResult<std::shared_ptr<Window>> create_window(const WindowOptions& options) = 0;
  // Null when no window has that label.
  virtual std::shared_ptr<Window> window(std::string_view label) = 0;

  [[nodiscard]] virtual ShellResult<std::vector<Monitor>> monitors() = 0;
  [[nodiscard]] virtual ShellResult<std::optional<Monitor>> primary_monitor() = 0;
  [[nodiscard]] virtual ShellResult<std::optional<Monitor>> monitor_from_point(double x, double y) = 0;
  [[nodiscard]] virtual ShellResult<PhysicalPosition> cursor_position() = 0;

  // Runs `job` on the main loop later; fails once the loop has ended.
  [[nodiscard]] virtual ShellResult<void> post(std::function<void()> job) = 0;
  // Sends a named event with a JSON payload to every page that listens for it.
  [[nodiscard]] virtual ShellResult<void> emit(std::string_view event, std::string_view payload_json) = 0;
  // Ends the main loop with this status.
  virtual void exit(int status) = 0;
  // A message box with two buttons, owned by the window `owner_label` when it exists. Returns
  // at once; `answer` gets true for the first button, false for the second or a closed box.
  virtual void ask(std::string_view title, std::string_view message, std::string_view first_button,
                   std::string_view second_button, std::string_view owner_label,
                   std::function<void(bool first)> answer) = 0;
};

}  // namespace velto_platform::desktop
