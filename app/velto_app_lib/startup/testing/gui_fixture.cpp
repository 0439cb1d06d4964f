// The window tests' fixture (gui_fixture.hpp): the shell on a private X server, the pictures
// taken of it and the stacking order of its windows.
#include "velto_app_lib/startup/testing/gui_fixture.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/context/access_grants.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/linux_desktop.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_base/json/value.hpp"
#include "velto_base/json/writer.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/tied_child.hpp"
#include "velto_platform/testing/private_x.hpp"

// Last: Xlib defines names that other headers use.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

namespace velto_app_lib::startup {
namespace {

namespace desk = velto_platform::desktop;

// Runs the application's real GTK and WebKit windows on an X display, with fakes for the other
// desktop services, and lets tests question the pages and measure pictures of them. A page answers
// by invoking test_report: the shell's call handler stores the value under the fixture's mutex,
// while the asking test turns the GLib main loop until the answer is there. Nothing in the windows
// moves unless that loop runs, so every wait goes through it. Pictures are written to a folder by
// command-line tools and measured from there, and the X helpers each open a connection of their
// own.
std::filesystem::path screenshot_dir() {
  if (const char* d = std::getenv("VELTO_SCREENSHOT_DIR")) return d;
  return ::testing::TempDir();
}

// Takes a screenshot of a window (or the whole screen) and returns the spread of its pixels.
double screenshot(const std::string& what, unsigned long xid, const std::string& name) {
  // The region functions below find the picture again by this name, so a later shot under the same
  // name replaces what they measure.
  auto file = screenshot_dir() / (name + ".png");
  // xwd reads what the X server shows, also for windows with an alpha channel.
  std::string target = xid ? fmt::format("-id 0x{:x}", xid) : std::string("-root");
  std::string cmd = fmt::format("xwd -silent {} | convert xwd:- '{}' 2>/dev/null", target, file.string());
  // The shell reports the exit status of the last command in the pipe. A failed xwd shows up as
  // convert having no image to read.
  if (std::system(cmd.c_str()) != 0) return -1;
  // The figure runs on a scale where 0 is a window of one single colour. The -1 of a failed shot
  // can therefore never pass for a real spread.
  std::string probe = fmt::format("identify -format '%[fx:standard_deviation]' '{}' 2>/dev/null", file.string());
  FILE* p = ::popen(probe.c_str(), "r");
  if (!p) return -1;
  // Zeroed and read one byte short of its size, so the text always ends in a null for atof.
  char buf[64] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  (void)what;
  return n ? std::atof(buf) : -1;
}

// The "value" of a test report's arguments as JSON text; null when it has none.
std::string report_value(std::string_view args_json) {
  const auto args = velto_base::json::parse(args_json);
  const auto* value = args ? args->find("value") : nullptr;
  // The same text as for a page that answered null, so callers cannot tell the two apart.
  if (!value) return "null";
  // Its members in the order the page wrote them.
  velto_base::json::Writer w;
  velto_base::json::write_parsed(w, *value);
  return std::move(w).finish().value_or("null");
}

// VELTO_GUI_SCREEN asks for a private X server of that size (WIDTHxHEIGHTxDEPTH) and
// VELTO_GUI_WM for a window manager on it, so the same tests run as on a desktop. Both live as
// long as the test program: GTK opens its display once.
struct Desktop {
  // Members are destroyed after the destructor's body, so the X server is still up while the
  // window manager is being stopped.
  std::unique_ptr<velto_platform::testing::PrivateX> x;
  // Stays -1 when none was started. The destructor checks for a positive id because kill with -1
  // would signal every process it may reach.
  pid_t wm = -1;
  Desktop() {
    // Without the variable nothing is started, and the tests use the display the environment
    // already names.
    const char* screen = std::getenv("VELTO_GUI_SCREEN");
    if (!screen) return;
    x = std::make_unique<velto_platform::testing::PrivateX>(screen);
    const char* wm_name = std::getenv("VELTO_GUI_WM");
    if (!x->up() || !wm_name) return;
    wm = velto_base::testing::spawn_tied_child({.argv = {wm_name}});
    // The window manager is up once it names itself on the root window.
    Display* d = XOpenDisplay(nullptr);
    if (!d) return;
    // False makes the server create the atom when nobody has used the name yet, so it is valid
    // before the window manager is up.
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // At most 400 waits of 25 ms, about 10 seconds. After that the tests go on without having seen
    // the window manager.
    for (int i = 0; i < 400; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long n = 0, after = 0;
      unsigned char* data = nullptr;
      // A property that does not exist also returns Success, with no items; only a count above
      // zero means the name is there.
      const bool named = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, AnyPropertyType, &type, &format,
                                            &n, &after, &data) == Success &&
                         n > 0;
      if (data) XFree(data);
      if (named) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    XCloseDisplay(d);
  }
  ~Desktop() {
    if (wm > 0) {
      ::kill(wm, SIGTERM);
      ::waitpid(wm, nullptr, 0);
    }
  }
};

}  // namespace

// Gives up after 6000 rounds of at least 5 ms, so 30 seconds or more. The condition is asked once
// more for the result, even after it has held, so it has to stay true or remember that it was.
bool spin_until(const std::function<bool()>& done) {
  for (int i = 0; i < 6000 && !done(); ++i) {
    // Handles everything that is pending without blocking, so page messages and window events
    // arrive on this thread between two checks.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A window can be mapped before its page has painted, and such a picture is nearly one colour. Up
// to 20 pictures are taken, with about half a second of main loop after each flat one. The last
// spread is returned even when it is too low, so the caller has to check it.
double painted_screenshot(const std::string& what, unsigned long xid, const std::string& name) {
  double spread = -1;
  for (int attempt = 0; attempt < 20; ++attempt) {
    spread = screenshot(what, xid, name);
    if (spread > 0.02) break;
    for (int i = 0; i < 50; ++i) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return spread;
}

namespace {
// Measures a part of a picture that was saved earlier under this name; it takes none itself. A
// missing file or a failed command gives -1.
double region_figure(const std::string& name, int x, int y, int width, int height, const char* figure) {
  const auto file = screenshot_dir() / (name + ".png");
  // Width and height come before the offset: x 10, y 20, width 300 and height 40 give
  // 300x40+10+20. The +repage drops that offset from the cropped image, and info: prints the
  // figure in place of writing a picture.
  std::string probe = fmt::format("convert '{}' -crop {}x{}+{}+{} +repage -format '%[fx:{}]' info: 2>/dev/null",
                                  file.string(), width, height, x, y, figure);
  FILE* p = ::popen(probe.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  return n ? std::atof(buf) : -1;
}
}  // namespace

double screenshot_region_spread(const std::string& name, int x, int y, int width, int height) {
  return region_figure(name, x, y, width, height, "standard_deviation");
}

double screenshot_region_mean(const std::string& name, int x, int y, int width, int height) {
  return region_figure(name, x, y, width, height, "mean");
}

// Refuses to write unless the settings live in memory, so a test cannot change the real desktop's
// colour scheme. start_app selects that backend before GTK starts. The schema has to be installed,
// since g_settings_new ends the program without it.
bool set_gnome_color_scheme(const char* value) {
  const char* backend = std::getenv("GSETTINGS_BACKEND");
  if (!backend || std::string_view(backend) != "memory") return false;
  GSettings* s = g_settings_new("org.gnome.desktop.interface");
  const bool set = g_settings_set_string(s, "color-scheme", value);
  g_object_unref(s);
  return set;
}

// XQueryTree lists the children from bottom to top, so a window later in the result lies above an
// earlier one. Under a window manager that reparents, these are its frames, and a client window
// has to go through toplevel_of before it is looked up here.
std::vector<unsigned long> stacking() {
  std::vector<unsigned long> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
    for (unsigned i = 0; i < n; ++i) out.push_back(children[i]);
    XFree(children);
  }
  XCloseDisplay(d);
  return out;
}

// Climbs until the parent is the root. For a client inside a frame that is the frame; a window
// directly on the root is returned unchanged, as is the given one when no display opens.
unsigned long toplevel_of(unsigned long xid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return xid;
  Window at = xid;
  for (;;) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, at, &root, &parent, &children, &n)) break;
    if (children) XFree(children);
    // A parent of 0 is what the root itself has, so the climb also ends when it was started there.
    if (parent == root || parent == 0) break;
    at = parent;
  }
  XCloseDisplay(d);
  return at;
}

// Takes the focus away and gives it back, so that a window that already had it gets a new focus-in
// event. The window has to be viewable, or X answers with an error. Callers repeat this until it
// returns true, as the focus may not stick at once.
bool focus_again(unsigned long xid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XSetInputFocus(d, None, RevertToNone, CurrentTime);
  // Waits until the server has handled the first change before the second is sent.
  XSync(d, False);
  XSetInputFocus(d, xid, RevertToParent, CurrentTime);
  XSync(d, False);
  Window now = 0;
  int revert = 0;
  XGetInputFocus(d, &now, &revert);
  XCloseDisplay(d);
  return now == xid;
}

namespace {
// An empty result can mean an empty region or a display that did not open.
std::vector<ShapeRect> shape_of(unsigned long xid, int kind) {
  std::vector<ShapeRect> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  int count = 0, ordering = 0;
  if (XRectangle* rects = XShapeGetRectangles(d, xid, kind, &count, &ordering)) {
    for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
    XFree(rects);
  }
  XCloseDisplay(d);
  return out;
}
}  // namespace

std::vector<ShapeRect> bounding_shape(unsigned long xid) { return shape_of(xid, ShapeBounding); }
// The area that takes pointer input; where it is empty, clicks go to the window below.
std::vector<ShapeRect> input_shape(unsigned long xid) { return shape_of(xid, ShapeInput); }

// A view's navigation commits before the new page runs any script, and WebKit hands the shell
// the page's messages in the order it sent them: listens reported after the commit are the new
// page's.
struct Gui::ViewHook {
  Gui* gui = nullptr;
  std::string label;
  // Holds a reference of its own, so the view can still be disconnected after its window has gone.
  // Null means nothing was connected.
  GObject* view = nullptr;
  gulong handler = 0;
  // Disconnects before the hook's memory goes, because the signal handler is given a pointer to
  // it.
  ~ViewHook() {
    if (!view) return;
    g_signal_handler_disconnect(view, handler);
    g_object_unref(view);
  }
};

namespace {
// Finds windows of this process only, through the widget GDK keeps as the window's user data. An
// id of 0 or an unknown one gives null.
GtkWidget* toplevel_widget(unsigned long xid) {
  GdkWindow* w = xid ? gdk_x11_window_lookup_for_display(gdk_display_get_default(), xid) : nullptr;
  gpointer widget = nullptr;
  if (w) gdk_window_get_user_data(w, &widget);
  return widget ? GTK_WIDGET(widget) : nullptr;
}

// The event named by a listen or unlisten call; empty for any other call.
std::string listen_event(const desk::PageCall& call) {
  if (call.command != context::kEventListen && call.command != context::kEventUnlisten) return {};
  const auto args = velto_base::json::parse(call.args_json);
  const auto* event = args ? args->find("event") : nullptr;
  return event && event->is_string() ? event->as_string() : std::string();
}
}  // namespace

// Runs after setup_hook, since both windows and their views have to exist by then.
void Gui::watch_navigations() {
  for (const char* label : {"main", "overlay"}) {
    GtkWidget* window = toplevel_widget(gtk->x11_id(label));
    GtkWidget* view = window && GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    ASSERT_TRUE(view && WEBKIT_IS_WEB_VIEW(view)) << "no web view in the window " << label;
    // On the heap, so the address given to the signal stays the same when the list of hooks grows.
    auto hook = std::make_unique<ViewHook>();
    hook->gui = this;
    hook->label = label;
    hook->view = G_OBJECT(g_object_ref(view));
    hook->handler = g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                       // Earlier load events come while the old page can still
                                       // report listens, and those would then be counted for the
                                       // new one.
                                       if (event != WEBKIT_LOAD_COMMITTED) return;
                                       auto* h = static_cast<ViewHook*>(data);
                                       velto_base::sync::LockGuard lock(h->gui->mutex);
                                       // Only this window's entries go; the other page has not
                                       // navigated and still listens.
                                       std::erase_if(h->gui->listens, [&](const auto& l) { return l.first == h->label; });
                                     }),
                                     hook.get());
    view_hooks_.push_back(std::move(hook));
  }
}

// Constructor and destructor are defined here because the hooks are held by unique_ptr, and
// ViewHook is a complete type only from this point on.
Gui::Gui() = default;
Gui::~Gui() = default;

void Gui::SetUp() { start_app(dir.path()); }

void Gui::start_app(const std::filesystem::path& root) {
  // The windows draw as the program's do on this machine.
  static const bool software_rendering = choose_rendering();
  // The desktop settings the windows read live in this process only: a test may change them.
  static const bool own_settings = ::setenv("GSETTINGS_BACKEND", "memory", 1) == 0;
  (void)own_settings;
  // Has to come before the check for a display and before gtk_init_check. Being static, it is
  // built by the first test that gets here and serves all later ones.
  static Desktop desktop;
  // Skipping returns before the shell and the application exist, and TearDown still runs then,
  // which is why it checks the application for null.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/with_services.sh starts Xvfb)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // Set before the shell creates its windows, and reset in TearDown, since GTK's settings outlast
  // the test.
  if (!desktop_font.empty()) g_object_set(gtk_settings_get_default(), "gtk-font-name", desktop_font.c_str(), nullptr);
  auto ctx = testing::test_context();
  desk::GtkShellOptions o;
  const std::string csp = ctx->config.security.csp;
  // The context and the policy text are captured by value, as the shell keeps this handler after
  // start_app has returned.
  o.assets = [ctx, csp](std::string_view path) { return context::serve_asset(*ctx->assets, csp, "velto://localhost", path); };
  o.bridge_script = std::string(context::bridge_script());
  o.software_rendering = software_rendering;
  o.on_call = [this, table = std::make_shared<commands::Dispatcher>(std::make_shared<const commands::Registry>(application_commands()))](
                  desk::PageCall call, desk::PageReply reply) {
    {
      velto_base::sync::LockGuard lock(mutex);
      // A copy, because the call itself is moved into the dispatcher below.
      calls.push_back(call);
      if (const std::string event = listen_event(call); !event.empty()) {
        std::pair<std::string, std::string> heard{call.window_label, event};
        if (call.command == context::kEventListen) {
          listens.push_back(std::move(heard));
        } else if (auto it = std::find(listens.begin(), listens.end(), heard); it != listens.end()) {
          // Removes one entry only: a page that listened twice to an event still counts as
          // listening after one unlisten.
          listens.erase(it);
        }
      }
      // Answered here and never passed to the command table, so the tests need no command of their
      // own in the application.
      if (call.command == "test_report") {
        reports.push_back(report_value(call.args_json));
        reply(std::string("null"));
        return;
      }
    }
    // Outside the lock, so a command that leads to another of these callbacks does not meet a
    // mutex this call still holds.
    table->dispatch(*app, std::move(call), std::move(reply));
  };
  // The application is created further down, after the shell. The handlers reach it through the
  // fixture when they are called and not when they are set.
  o.on_window_event = [this](std::string_view label, desk::WindowEventKind kind) { on_window_event(*app, label, kind); };
  o.on_refused_navigation = [this](std::string_view, std::string_view uri) {
    velto_base::sync::LockGuard lock(mutex);
    refused.emplace_back(uri);
  };
  o.on_page_loaded = [this](std::string_view label, std::string_view) {
    velto_base::sync::LockGuard lock(mutex);
    loaded.emplace_back(label);
  };
  o.on_page_painted = [this](std::string_view label) {
    velto_base::sync::LockGuard lock(mutex);
    painted.emplace_back(label);
  };
  gtk = desk::gtk_window_shell(std::move(o));
  ASSERT_TRUE(gtk);
  auto services = fakes.services();
  // The one real service; the others stay fakes.
  services.shell = gtk;
  app = std::make_unique<shell::App>(services, ctx, shell::AppPaths{root / "data", root / "logs", root / "velto_app"},
                              std::vector<std::string>{});
  before_start_up();
  // A fatal assertion only leaves the function it stands in, so the failure has to be looked for
  // here before going on.
  if (HasFatalFailure()) return;
  ASSERT_TRUE(setup_hook(*app));
  watch_navigations();
  if (HasFatalFailure()) return;
  // Two loads, one for the main window and one for the overlay, so tests start with both pages
  // there.
  ASSERT_TRUE(spin_until([&] {
    velto_base::sync::LockGuard lock(mutex);
    return loaded.size() >= 2;
  }));
}

// The order matters. The hooks go first, as their handlers point into this fixture; the runtime
// stops before the application it works for is destroyed; the shell goes after the application
// that uses it.
void Gui::TearDown() {
  view_hooks_.clear();
  if (app) app->runtime().stop();
  app.reset();
  gtk.reset();
  // Works off what is still queued, so it does not run in the middle of the next test.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  if (!desktop_font.empty()) gtk_settings_reset_property(gtk_settings_get_default(), "gtk-font-name");
}

std::size_t Gui::report_count() {
  velto_base::sync::LockGuard lock(mutex);
  return reports.size();
}

// The answer is JSON text: 1+1 gives 2, and a string comes back with its quotes. The count is
// taken before the script runs, so an older report is not mistaken for the answer. One question at
// a time, since reports do not say which question they belong to.
std::string Gui::ask_page(const std::string& label, const std::string& expression) {
  const std::size_t before = report_count();
  EXPECT_TRUE(gtk->run_script(label, "velto.invoke('test_report', {value: (" + expression + ")})"));
  EXPECT_TRUE(spin_until([&] { return report_count() > before; }));
  velto_base::sync::LockGuard lock(mutex);
  return reports.empty() ? std::string("null") : reports.back();
}

// The wanted value has to be written as JSON text too, quotes included. On a timeout the last
// answer is returned, so a failed comparison shows what the page said.
std::string Gui::wait_page(const std::string& label, const std::string& expression, const std::string& want) {
  // The page is asked until it answers what is wanted, and not again after: a page that moves on
  // (reloads, navigates) must not turn a seen answer into a miss.
  std::string got;
  bool seen = false;
  spin_until([&] {
    if (!seen) {
      got = ask_page(label, expression);
      seen = got == want;
    }
    return seen;
  });
  return got;
}

// Takes the mutex itself, so it must not be called with the mutex held.
bool Gui::page_listens(const std::string& label, std::string_view event) {
  velto_base::sync::LockGuard lock(mutex);
  return std::any_of(listens.begin(), listens.end(), [&](const auto& l) { return l.first == label && l.second == event; });
}

std::string Gui::emit_when_heard(std::string_view event, const std::function<void()>& send, const std::string& label,
                                 const std::string& expression, const std::string& want) {
  // An event sent before the page listens would be lost, and the wait below would then run out for
  // the wrong reason.
  EXPECT_TRUE(spin_until([&] { return page_listens(label, event); })) << "the " << label << " page never listened to " << event;
  send();
  return wait_page(label, expression, want);
}

// Two animation frames are needed because the first callback runs before its own frame is painted;
// by the second, that frame has been produced.
bool Gui::next_frame(const std::string& label) {
  const std::size_t before = report_count();
  if (!gtk->run_script(label, "requestAnimationFrame(() => requestAnimationFrame(() => velto.invoke('test_report', {value: 'frame'})))")) {
    return false;
  }
  if (!spin_until([&] { return report_count() > before; })) return false;
  // The frame reached the window before the page's report did; the window draws it on its
  // next paint, which the X server has once the display is synced.
  GtkWidget* window = toplevel_widget(gtk->x11_id(label));
  // There is no frame clock while the window is not realized, and then no paint to wait for.
  GdkFrameClock* clock = window ? gtk_widget_get_frame_clock(window) : nullptr;
  if (!clock) return false;
  int paints = 0;
  const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<int*>(n); }),
                                          &paints);
  // Asks for a paint even when nothing has changed; without one the count could stay at zero until
  // the wait runs out.
  gtk_widget_queue_draw(window);
  const bool drawn = spin_until([&] { return paints > 0; });
  // The handler writes to a local variable, so it has to be gone before the function returns, also
  // when the wait failed.
  g_signal_handler_disconnect(clock, handler);
  gdk_display_sync(gdk_display_get_default());
  return drawn;
}

}  // namespace velto_app_lib::startup
