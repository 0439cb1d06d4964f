#pragma once
// The window shell on GTK 3 and WebKitGTK 4.1. Pages load from our own URI scheme, whose
// answers come from the program's asset handler; a page calls the program through a script
// message handler and hears events through script run in it. Create and run it on the thread
// that called gtk_init.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_platform/desktop/window_shell.hpp"

namespace velto_platform::desktop {

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

enum class WindowEventKind : std::uint8_t { CloseRequested, Focused };

struct GtkShellOptions {
  // Our pages live at <scheme>://<host>/<path>.
  std::string scheme = "velto";
  std::string host = "localhost";
  std::function<SchemeResponse(std::string_view path)> assets;
  // Calls from our own pages, already checked to come from the top frame of one of our pages.
  PageCallHandler on_call;
  // Run at document start in the top frame of our own pages only.
  std::string bridge_script;
  // Close requests (the close is always prevented; the handler decides) and focus gains.
  std::function<void(std::string_view label, WindowEventKind kind)> on_window_event;
  // Navigations away from our own pages are refused; this hears about each one.
  std::function<void(std::string_view label, std::string_view uri)> on_refused_navigation;
  // Pages finished loading (for start-up timing and tests).
  std::function<void(std::string_view label, std::string_view uri)> on_page_loaded;
  // A loaded page has drawn its first frames (two animation frames after its load); a page in
  // a hidden window draws none until the window shows.
  std::function<void(std::string_view label)> on_page_painted;
  // The views draw without hardware acceleration (see use_software_rendering).
  bool software_rendering = false;
  // A folder of WebKit web process extensions the pages' process loads; none when empty.
  std::string web_process_extensions;
};

class GtkWindowShell : public WindowShell {
 public:
  // Runs the main loop until exit(); returns the exit status.
  virtual int run() = 0;
  // The URI and title of the page shown in a window's web view (empty when there is none).
  virtual std::string page_uri(std::string_view label) = 0;
  virtual std::string page_title(std::string_view label) = 0;
  // Runs script in a window's page; for tests and diagnostics.
  [[nodiscard]] virtual ShellResult<void> run_script(std::string_view label, std::string_view script) = 0;
  // Loads HTML under a foreign base address, past the navigation rule; tests use it to stand in
  // for a page of another origin.
  [[nodiscard]] virtual ShellResult<void> load_foreign_html_for_test(std::string_view label, std::string_view html,
                                                                     std::string_view base_uri) = 0;
  // The X11 window id of a window (0 when it has none).
  virtual unsigned long x11_id(std::string_view label) = 0;
};

// Null when GTK cannot open a display.
std::unique_ptr<GtkWindowShell> gtk_window_shell(GtkShellOptions options);

// For a machine without graphics hardware, where GL in GTK and WebKit is the software
// rasteriser: loading and probing it costs the first paint more than it ever draws faster.
// Turns GTK's GL and WebKit's DMA-BUF renderer off for this process and the web processes it
// starts, leaving a switch the user set as it is. Call before GTK opens the display, while no
// other thread runs.
void use_software_rendering();

// Where the windows open: on the Wayland compositor when it has layer surfaces (the overlay
// then stays above without ever taking the focus), otherwise, under a Wayland compositor that
// has an X server (XWayland), on that, where a window can refuse the focus. A GDK_BACKEND of
// the user's own holds. Call before GTK opens the display.
void choose_display_backend();

// Whether a URI is one of our own pages: the scheme and host given, compared exactly.
bool is_own_page(std::string_view uri, std::string_view scheme, std::string_view host);

}  // namespace velto_platform::desktop
