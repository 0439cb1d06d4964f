#pragma once
// The window tests' fixture: the shell on a real X server with the fake desktop services. Its
// body compiles in gui_fixture.cpp, with the GTK and X headers the tests do not need.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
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

// The X stacking order of the root's children, bottom first (under a window manager, its
// frames: a window counts where its frame stands).
std::vector<unsigned long> stacking();
// The top-level window (a child of the root) that holds `xid`: its frame under a window manager.
unsigned long toplevel_of(unsigned long xid);

// The rectangles of a window's bounding shape (X Shape extension), in the window's pixels: the
// whole window when it was never cut.
struct ShapeRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};
std::vector<ShapeRect> bounding_shape(unsigned long xid);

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
  // Emits the event until the page shows what is wanted. A page hears events once its listen
  // call has come back through the core, which on a busy machine can be after its first
  // emission.
  std::string emit_until_shown(const std::string& event, const std::string& payload, const std::string& label,
                               const std::string& expression, const std::string& want);
};

}  // namespace velto_app_lib::startup
