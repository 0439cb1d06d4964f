// The shell on a real X server (a private Xvfb from scripts/with_services.sh): pages load from
// our scheme, call commands and hear events; other origins get nowhere; the overlay sits above
// and lets clicks through; a second launch hands over. Screenshots go to VELTO_SCREENSHOT_DIR
// (else the test temp folder) and are checked not to be blank.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/context/application_context.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/quit.hpp"
#include "velto_app_lib/shell/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_platform/desktop/gtk_shell.hpp"
#include "velto_platform/desktop/single_instance.hpp"

// Last: Xlib defines names that other headers use.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status
#undef Success

namespace velto_app_lib::shell {
namespace {

namespace desk = velto_platform::desktop;
namespace wl = window_lifecycle;

// Runs the main loop until `done` holds; a bounded safety net, not a timing assertion.
template <class F>
bool spin_until(F done) {
  for (int i = 0; i < 6000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

std::filesystem::path screenshot_dir() {
  if (const char* d = std::getenv("VELTO_SCREENSHOT_DIR")) return d;
  return ::testing::TempDir();
}

// Takes a screenshot of a window (or the whole screen) and returns the spread of its pixels.
double screenshot(const std::string& what, unsigned long xid, const std::string& name) {
  auto file = screenshot_dir() / (name + ".png");
  // xwd reads what the X server shows, also for windows with an alpha channel.
  std::string target = xid ? fmt::format("-id 0x{:x}", xid) : std::string("-root");
  std::string cmd = fmt::format("xwd -silent {} | convert xwd:- '{}' 2>/dev/null", target, file.string());
  if (std::system(cmd.c_str()) != 0) return -1;
  std::string probe = fmt::format("identify -format '%[fx:standard_deviation]' '{}' 2>/dev/null", file.string());
  FILE* p = ::popen(probe.c_str(), "r");
  if (!p) return -1;
  char buf[64] = {};
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  (void)what;
  return n ? std::atof(buf) : -1;
}

// A window shown a moment ago may not have painted yet on a busy machine: takes the picture
// again (running the loop between) until it is not blank, a bounded number of times.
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

struct Gui : ::testing::Test {
  testing::FakeDesktop fakes;
  velto_base::testing::TempDir dir;
  std::shared_ptr<desk::GtkWindowShell> gtk;
  std::unique_ptr<App> app;
  std::mutex mutex;
  std::vector<desk::PageCall> calls;         // every call that reached the core
  std::vector<nlohmann::json> reports;       // "test_report" calls
  std::vector<std::string> refused;          // refused navigations
  std::vector<std::string> loaded;

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X server (scripts/with_services.sh starts Xvfb)";
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto ctx = testing::test_context();
    desk::GtkShellOptions o;
    const std::string csp = ctx->config.security.csp;
    o.assets = [ctx, csp](std::string_view path) { return context::serve_asset(*ctx->assets, csp, "velto://localhost", path); };
    o.bridge_script = std::string(context::bridge_script());
    o.on_call = [this](desk::PageCall call, desk::PageReply reply) {
      {
        std::lock_guard lock(mutex);
        calls.push_back(call);
        if (call.command == "test_report") {
          reports.push_back(nlohmann::json::parse(call.args_json, nullptr, false));
          reply(std::string("null"));
          return;
        }
      }
      commands::dispatch(*app, std::move(call), std::move(reply));
    };
    o.on_window_event = [this](std::string_view label, desk::WindowEventKind kind) { on_window_event(*app, label, kind); };
    o.on_refused_navigation = [this](std::string_view, std::string_view uri) {
      std::lock_guard lock(mutex);
      refused.emplace_back(uri);
    };
    o.on_page_loaded = [this](std::string_view label, std::string_view) {
      std::lock_guard lock(mutex);
      loaded.emplace_back(label);
    };
    gtk = desk::gtk_window_shell(std::move(o));
    ASSERT_TRUE(gtk);
    auto services = fakes.services();
    services.shell = gtk;
    app = std::make_unique<App>(services, ctx, AppPaths{dir.path() / "data", dir.path() / "logs", dir.path() / "velto_app"},
                                std::vector<std::string>{});
    ASSERT_TRUE(setup_hook(*app));
    ASSERT_TRUE(spin_until([&] {
      std::lock_guard lock(mutex);
      return loaded.size() >= 2;
    }));
  }

  void TearDown() override {
    if (app) app->runtime().stop();
    app.reset();
    gtk.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  std::size_t report_count() {
    std::lock_guard lock(mutex);
    return reports.size();
  }

  // Asks a page for its state through the bridge and waits for the answer.
  nlohmann::json ask_page(const std::string& label, const std::string& expression) {
    const std::size_t before = report_count();
    EXPECT_TRUE(gtk->run_script(label, "velto.invoke('test_report', {value: (" + expression + ")})"));
    EXPECT_TRUE(spin_until([&] { return report_count() > before; }));
    std::lock_guard lock(mutex);
    return reports.empty() ? nlohmann::json() : reports.back()["value"];
  }

  nlohmann::json wait_page(const std::string& label, const std::string& expression, const nlohmann::json& want) {
    nlohmann::json got;
    spin_until([&] {
      got = ask_page(label, expression);
      return got == want;
    });
    return got;
  }
};

TEST_F(Gui, TheMainWindowLoadsCallsACommandAndHearsAnEvent) {
  EXPECT_EQ(gtk->page_uri("main"), "velto://localhost/index.html");
  EXPECT_EQ(gtk->page_uri("overlay"), "velto://localhost/index.html");
  EXPECT_EQ(wait_page("main", "document.body.dataset.ready || null", "1"), "1");
  // The page called a command on its own and shows the reply.
  EXPECT_EQ(ask_page("main", "document.getElementById('reply').textContent"), "solid");
  EXPECT_EQ(wait_page("overlay", "document.body.dataset.reply || null", "solid"), "solid");

  app->emit("settings-changed", R"({"theme":"dark"})");
  EXPECT_EQ(wait_page("main", "document.body.dataset.lastEvent || null", "settings-changed {\"theme\":\"dark\"}"),
            "settings-changed {\"theme\":\"dark\"}");
  EXPECT_EQ(wait_page("overlay", "document.body.dataset.lastEvent || null", "settings-changed {\"theme\":\"dark\"}"),
            "settings-changed {\"theme\":\"dark\"}");

  // The policy came with the page: inline script is refused.
  EXPECT_EQ(ask_page("main", "(() => { try { return typeof eval('1') } catch (e) { return 'refused' } })()"), "refused");

  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  spin_until([n = 0]() mutable { return ++n > 100; });
  EXPECT_GT(painted_screenshot("main window", gtk->x11_id("main"), "main-window"), 0.02);
}

TEST_F(Gui, PagesOfAnotherOriginCannotCallCommands) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", "1"), "1");
  // Navigating away from our pages is refused; the page stays.
  ASSERT_TRUE(gtk->run_script("main", "location.href = 'http://127.0.0.1:45678/elsewhere'"));
  ASSERT_TRUE(spin_until([&] {
    std::lock_guard lock(mutex);
    return !refused.empty();
  }));
  EXPECT_EQ(refused[0], "http://127.0.0.1:45678/elsewhere");
  EXPECT_EQ(gtk->page_uri("main"), "velto://localhost/index.html");

  // A page of another origin in the same view gets no bridge, and its messages are dropped.
  std::size_t before;
  {
    std::lock_guard lock(mutex);
    before = calls.size();
  }
  ASSERT_TRUE(gtk->load_foreign_html_for_test("main", R"(<html><body><script>
      var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velto;
      if (h) {
        h.postMessage(JSON.stringify({token: "guess", id: 1, cmd: "quit_velto", args: {}}));
        h.postMessage(JSON.stringify({id: 2, cmd: "quit_velto", args: {}}));
      }
      document.title = "tried:" + typeof window.velto + ":" + typeof window.__veltoBoot + ":" + (h ? "handler" : "none");
    </script></body></html>)",
                                              "http://127.0.0.1:45678/"));
  ASSERT_TRUE(spin_until([&] { return gtk->page_title("main").starts_with("tried:"); }));
  EXPECT_EQ(gtk->page_title("main"), "tried:undefined:undefined:handler");
  spin_until([n = 0]() mutable { return ++n > 100; });
  std::lock_guard lock(mutex);
  // Our overlay page may call meanwhile; nothing may come from the foreign page in the main view.
  for (std::size_t i = before; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].window_label, "main") << calls[i].command;
    EXPECT_NE(calls[i].command, "quit_velto");
  }
  EXPECT_FALSE(fakes.shell->exit_status);
}

// The X stacking order of the root's children, bottom first.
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

TEST_F(Gui, TheOverlayIsAboveOthersAndLetsClicksThrough) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", "1"), "1");
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", "1"), "1");
  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  auto main = app->shell().window("main");
  ASSERT_TRUE(main->set_outer_position({200, 200}));
  ASSERT_TRUE(wl::show_overlay_window(*app));
  spin_until([n = 0]() mutable { return ++n > 100; });
  auto overlay = app->shell().window("overlay");
  auto pos = overlay->outer_position();
  auto size = overlay->outer_size();
  ASSERT_TRUE(pos && size);
  EXPECT_EQ(pos->y + int(size->height), 1000);  // its bottom on the work area's bottom

  const auto order = stacking();
  auto index = [&](unsigned long id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  EXPECT_GT(index(gtk->x11_id("overlay")), index(gtk->x11_id("main")));

  const int cx = pos->x + int(size->width) / 2, cy = pos->y + int(size->height) / 2;
  ASSERT_TRUE(gtk->run_script("main", "document.addEventListener('click', () => velto.invoke('test_report', {value: 'main clicked'}))"));
  ASSERT_TRUE(gtk->run_script("overlay", "document.addEventListener('click', () => velto.invoke('test_report', {value: 'overlay clicked'}))"));
  spin_until([n = 0]() mutable { return ++n > 20; });
  EXPECT_GT(painted_screenshot("overlay over the main window", 0, "overlay-over-main"), 0.02);
  EXPECT_GT(painted_screenshot("overlay", gtk->x11_id("overlay"), "overlay"), 0.02);

  auto click = [&] {
    const std::size_t before = report_count();
    std::string cmd = fmt::format("xdotool mousemove {} {} click 1", cx, cy);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(spin_until([&] { return report_count() > before; }));
    std::lock_guard lock(mutex);
    return reports.back()["value"].get<std::string>();
  };
  // Click-through (set at start-up): the window below gets the click.
  EXPECT_EQ(click(), "main clicked");
  // Taking clicks: the overlay gets it.
  wl::set_overlay_takes_clicks(*app, true);
  spin_until([n = 0]() mutable { return ++n > 20; });
  EXPECT_EQ(click(), "overlay clicked");
}

TEST_F(Gui, ASecondLaunchBringsTheFirstOnesWindowForward) {
  auto main = app->shell().window("main");
  ASSERT_TRUE(main->hide());
  auto claimed = desk::claim_single_instance(dir.path(), {{}, "/"}, [this](desk::SecondLaunch launch) {
    (void)app->shell().post([this, launch] { on_second_instance(*app, launch.args, launch.cwd); });
  });
  ASSERT_TRUE(claimed);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<desk::InstanceListener>>(*claimed));
  std::optional<std::expected<desk::InstanceOutcome, std::string>> second;
  std::thread launcher([&] { second = desk::claim_single_instance(dir.path(), {{"--background"}, "/home"}, nullptr); });
  EXPECT_TRUE(spin_until([&] {
    auto v = main->is_visible();
    return v && *v;
  }));
  launcher.join();
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE(std::holds_alternative<desk::HandedOver>(**second));
}

}  // namespace
}  // namespace velto_app_lib::shell
