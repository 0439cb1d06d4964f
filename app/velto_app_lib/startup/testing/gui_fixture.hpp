#pragma once
// The window tests' fixture: the shell on a real X server with the fake desktop services. Its
// body compiles in gui_fixture.cpp, with the GTK and X headers the tests do not need.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"

namespace velto_app_lib::startup {

// Runs the main loop until `done` holds; a bounded safety net, not a timing assertion.
bool spin_until(const std::function<bool()>& done);

// A window shown a moment ago may not have painted yet on a busy machine: takes the picture
// again (running the loop between) until it is not blank, a bounded number of times. Returns
// the spread of its pixels.
double painted_screenshot(const std::string& what, unsigned long xid, const std::string& name);
// The spread of the pixels of one rectangle of a screenshot taken before under `name`.
double screenshot_region_spread(const std::string& name, int x, int y, int width, int height);
// Their mean brightness, 0 black to 1 white.
double screenshot_region_mean(const std::string& name, int x, int y, int width, int height);
// Sets GNOME's colour scheme ("prefer-dark", "default") in this process's settings backend; false
// unless that backend is GSettings' memory backend, so that no test touches a real desktop.
bool set_gnome_color_scheme(const char* value);

// The X stacking order of the root's children, bottom first (under a window manager, its
// frames: a window counts where its frame stands).
std::vector<unsigned long> stacking();
// The top-level window (a child of the root) that holds `xid`: its frame under a window manager.
unsigned long toplevel_of(unsigned long xid);
// Takes the keyboard focus away from every window and gives it to `xid`, as a user who went to
// another program and comes back does; false when the server refused.
bool focus_again(unsigned long xid);

// The rectangles of a window's bounding shape (X Shape extension), in the window's pixels: the
// whole window when it was never cut.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::vector<ShapeRect> bounding_shape(unsigned long xid);
// Likewise the input shape: where the window takes clicks.
std::vector<ShapeRect> input_shape(unsigned long xid);

struct Gui : ::testing::Test {
  Gui();
  ~Gui() override;

  testing::FakeDesktop fakes;
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_platform::desktop::GtkWindowShell> gtk;
  std::unique_ptr<shell::App> app;
  velto_base::sync::Mutex mutex;
  std::vector<velto_platform::desktop::PageCall> calls VELTO_GUARDED_BY(mutex);  // every call that reached the core
  std::vector<std::string> reports VELTO_GUARDED_BY(mutex);                      // "test_report" calls' values, as JSON text
  std::vector<std::string> refused VELTO_GUARDED_BY(mutex);                      // refused navigations
  std::vector<std::string> loaded VELTO_GUARDED_BY(mutex);
  std::vector<std::string> painted VELTO_GUARDED_BY(mutex);  // pages that drew their first frames
  // The events each window's current page listens to, a pair for every listen not taken back:
  // a page that navigates starts with none.
  std::vector<std::pair<std::string, std::string>> listens VELTO_GUARDED_BY(mutex);
  // The desktop's interface font ("Family Size", as GTK names it) while the test runs; GTK's
  // default when empty.
  std::string desktop_font;

  // Starts the application over `dir`'s folders.
  void SetUp() override;
  void TearDown() override;
  // Builds the application with its files under `root`, runs start-up and waits until both
  // pages have loaded.
  void start_app(const std::filesystem::path& root);
  // Runs once the application is built, before start-up: a fixture's own services go in here.
  virtual void before_start_up() {}

  std::size_t report_count();

  // Asks a page for its state through the bridge and waits for the answer, as JSON text (a
  // string answer comes quoted, so that it differs from a number or null).
  std::string ask_page(const std::string& label, const std::string& expression);
  std::string wait_page(const std::string& label, const std::string& expression, const std::string& want);
  // Whether the window's current page has asked for the event.
  bool page_listens(const std::string& label, std::string_view event);
  // Waits until the page listens to `event` (its handler is in place before its listen call
  // leaves the page), sends it once through `send`, the program's own emitter, and waits until
  // the page shows what is wanted.
  std::string emit_when_heard(std::string_view event, const std::function<void()>& send, const std::string& label,
                              const std::string& expression, const std::string& want);
  // Waits until the page of a shown window has drawn a frame after everything it was told so
  // far (two animation frames: the second comes once the first was drawn) and the window has
  // put that frame on the X server, so that a picture taken next shows it.
  bool next_frame(const std::string& label);

 private:
  // The views' navigations, which reset their pages' listens; disconnected at tear-down.
  struct ViewHook;
  std::vector<std::unique_ptr<ViewHook>> view_hooks_;
  void watch_navigations();
};

}  // namespace velto_app_lib::startup
