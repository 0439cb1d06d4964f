// The shell on a real X server (a private Xvfb from scripts/with_services.sh): pages load from
// our scheme, both in one web process, call commands and hear events; other origins get nowhere;
// the overlay sits above and lets clicks through; a second launch hands over. Screenshots go to
// VELTO_SCREENSHOT_DIR (else the test temp folder) and are checked not to be blank.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "velto_app_lib/startup/testing/gui_fixture.hpp"
#include "velto_app_lib/records/app_page.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/startup/window_events.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/single_instance.hpp"
#include "velto_app_lib/overlay/overlay.hpp"

namespace velto_app_lib::startup {
namespace {

namespace desk = velto_platform::desktop;
namespace wl = window_lifecycle;

TEST_F(Gui, TheMainWindowLoadsCallsACommandAndHearsAnEvent) {
  EXPECT_EQ(gtk->page_uri("main"), "velto://localhost/index.html");
  EXPECT_EQ(gtk->page_uri("overlay"), "velto://localhost/index.html");
  EXPECT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  EXPECT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  // The page asked the core where setup stands on its own, and drew the panes or the setup.
  EXPECT_EQ(wait_page("main", "document.querySelector('.shell, .setup') ? 'drawn' : null", R"("drawn")"), R"("drawn")");
  EXPECT_EQ(ask_page("overlay", "document.body.className"), R"("overlay")");

  const std::string label = "document.querySelector('.pill-label').textContent";
  const auto transcribing = overlay::DictationStatePayload::at(overlay::DictationStage::Transcribing, 1);
  EXPECT_EQ(emit_when_heard(shell::events::kDictationState.name, [&] { overlay::emit_dictation_state(*app, transcribing); }, "overlay", label, R"("Transcribing")"),
            R"("Transcribing")");

  // The policy came with the page: inline script is refused.
  EXPECT_EQ(ask_page("main", "(() => { try { return typeof eval('1') } catch (e) { return 'refused' } })()"), R"("refused")");

  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  EXPECT_TRUE(next_frame("main"));
  EXPECT_GT(painted_screenshot("main window", gtk->x11_id("main"), "main-window"), 0.02);
}

// WebKit's web processes of this program, zombies aside.
std::set<int> live_web_processes() {
  std::set<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    int parent = 0;
    rest >> state >> parent;
    if (parent == ::getpid() && state != 'Z' && line.substr(open + 1, close - open - 1).starts_with("WebKitWebProces")) {
      out.insert(std::stoi(e.path().filename().string()));
    }
  }
  return out;
}

// Counts the web processes started with this test's application: an earlier test's may still
// be on its way out.
struct GuiWebProcesses : Gui {
  std::set<int> earlier;
  void SetUp() override {
    earlier = live_web_processes();
    Gui::SetUp();
  }
  std::size_t ours() {
    std::size_t n = 0;
    for (int pid : live_web_processes()) n += earlier.contains(pid) ? 0 : 1;
    return n;
  }
};

// Both windows' pages live in one web process, which costs about as much memory as the program.
TEST_F(GuiWebProcesses, BothWindowsShareOne) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  EXPECT_EQ(ours(), 1u);
  // Both still answer from the one process.
  EXPECT_EQ(ask_page("overlay", "document.body.className"), R"("overlay")");
  EXPECT_EQ(wait_page("main", "document.querySelector('.shell, .setup') ? 'drawn' : null", R"("drawn")"), R"("drawn")");
}

// Start-up waits for the main page's first frames; a hidden window's page draws none until it shows.
TEST_F(Gui, PagesTellWhenTheyHavePainted) {
  const auto painted_now = [&](const std::string& label) {
    velto_base::sync::LockGuard lock(mutex);
    return std::find(painted.begin(), painted.end(), label) != painted.end();
  };
  ASSERT_TRUE(spin_until([&] { return painted_now("main"); }));
  EXPECT_FALSE(painted_now("overlay"));
  ASSERT_TRUE(wl::show_overlay_window(*app));
  EXPECT_TRUE(spin_until([&] { return painted_now("overlay"); }));
}

// Through the real bridge: a command without its body yet answers its sentence, an unknown
// name the shell's, and the overlay reaches only its short list.
TEST_F(Gui, PagesHearEachCommandsReplyOrSentence) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  const auto ask = [&](const std::string& window, std::string_view slot, std::string_view command) {
    ASSERT_TRUE(gtk->run_script(window, fmt::format("velto.invoke('{}', {{}}).then("
                                                     "r => document.body.dataset.{} = 'ok ' + JSON.stringify(r), "
                                                     "e => document.body.dataset.{} = 'error ' + e)",
                                                     command, slot, slot)));
  };
  const auto answer = [&](const std::string& window, std::string_view slot, const std::string& want) {
    return wait_page(window, fmt::format("document.body.dataset.{} || null", slot), want);
  };
  ask("main", "meeting", "start_meeting");
  ask("main", "unknown", "start_meetings");
  ask("main", "material", "get_applied_window_material");
  ask("overlay", "wipe", "remove_all_data");
  // A refused start reaches the page as its record, so that the page can offer the way out.
  const std::string refusal = R"("error {\"sentence\":\"The meeting speech model isn't downloaded yet.\",\"exit\":\"models\"}")";
  EXPECT_EQ(answer("main", "meeting", refusal), refusal);
  EXPECT_EQ(answer("main", "unknown", R"("error Command start_meetings not found")"),
            R"("error Command start_meetings not found")");
  EXPECT_EQ(answer("main", "material", R"("ok \"solid\"")"), R"("ok \"solid\"")");
  EXPECT_EQ(answer("overlay", "wipe", R"("error Command remove_all_data not allowed by ACL")"),
            R"("error Command remove_all_data not allowed by ACL")");
}

TEST_F(Gui, PagesOfAnotherOriginCannotCallCommands) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  // Navigating away from our pages is refused; the page stays.
  ASSERT_TRUE(gtk->run_script("main", "location.href = 'http://127.0.0.1:45678/elsewhere'"));
  ASSERT_TRUE(spin_until([&] {
    velto_base::sync::LockGuard lock(mutex);
    return !refused.empty();
  }));
  {
    velto_base::sync::LockGuard lock(mutex);
    EXPECT_EQ(refused[0], "http://127.0.0.1:45678/elsewhere");
  }
  EXPECT_EQ(gtk->page_uri("main"), "velto://localhost/index.html");

  // A page of another origin in the same view gets no bridge, and its messages are dropped.
  std::size_t before;
  {
    velto_base::sync::LockGuard lock(mutex);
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
  // The overlay's page shares the web process, whose messages reach the shell in the order it
  // sent them: once its answer is in, the foreign page's messages have been handled.
  EXPECT_EQ(ask_page("overlay", "'after'"), R"("after")");
  velto_base::sync::LockGuard lock(mutex);
  // Our overlay page may call meanwhile; nothing may come from the foreign page in the main view.
  for (std::size_t i = before; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].window_label, "main") << calls[i].command;
    EXPECT_NE(calls[i].command, "quit_velto");
  }
  {
    velto_base::sync::LockGuard shell_lock(fakes.shell->mutex);
    EXPECT_FALSE(fakes.shell->exit_status);
  }
}

// Two numbers of a page's answer "[a,b]".
std::pair<int, int> pair_of(const std::string& json) {
  int a = 0, b = 0;
  std::sscanf(json.c_str(), "[%d,%d]", &a, &b);
  return {a, b};
}

// Shows the main window and, above it, the overlay; returns the overlay's frame.
std::pair<desk::PhysicalPosition, desk::PhysicalSize> show_overlay_over_main(Gui& t, desk::PhysicalPosition& want) {
  // Where the overlay goes: centred on the bottom of the work area of the screen, whatever
  // the screen's size and whatever a window manager keeps for its panels.
  auto monitors = t.app->shell().monitors();
  EXPECT_TRUE(monitors && monitors->size() == 1);
  const desk::Monitor screen = monitors->front();
  want = {screen.work_position.x + (int(screen.work_size.width) - 400) / 2,
          screen.work_position.y + int(screen.work_size.height) - 140};
  EXPECT_TRUE(wl::show_main_window(*t.app, std::nullopt));
  EXPECT_TRUE(t.app->shell().window("main")->set_outer_position({want.x - 100, want.y - 300}));
  EXPECT_TRUE(t.next_frame("main"));
  EXPECT_TRUE(wl::show_overlay_window(*t.app));
  EXPECT_TRUE(t.next_frame("overlay"));
  auto overlay = t.app->shell().window("overlay");
  return {overlay->outer_position().value_or(desk::PhysicalPosition{}), overlay->outer_size().value_or(desk::PhysicalSize{})};
}

TEST_F(Gui, TheOverlayHasItsSizeAndSitsOnTheWorkAreaAboveOthers) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  desk::PhysicalPosition want;
  const auto [pos, size] = show_overlay_over_main(*this, want);
  EXPECT_EQ(size, (desk::PhysicalSize{400, 140}));
  EXPECT_EQ(pos, want);
  EXPECT_TRUE(spin_until([&] {
    const auto now = stacking();
    const auto above = std::find(now.begin(), now.end(), toplevel_of(gtk->x11_id("overlay")));
    const auto below = std::find(now.begin(), now.end(), toplevel_of(gtk->x11_id("main")));
    return above != now.end() && below != now.end() && above > below;
  }));
  EXPECT_GT(painted_screenshot("overlay", gtk->x11_id("overlay"), "overlay"), 0.02);
  EXPECT_GT(painted_screenshot("overlay over the main window", 0, "overlay-over-main"), 0.02);
}

TEST_F(Gui, WithoutACompositorTheOverlayIsCutToItsPill) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  desk::PhysicalPosition want;
  (void)show_overlay_over_main(*this, want);
  int left = 0, top = 0, width = 0, height = 0;
  const std::string box = ask_page("overlay", "(() => { const r = document.getElementById('pill').getBoundingClientRect(); "
                                              "return [r.left, r.top, r.width, r.height].map(Math.round); })()");
  ASSERT_EQ(std::sscanf(box.c_str(), "[%d,%d,%d,%d]", &left, &top, &width, &height), 4) << box;
  ASSERT_TRUE(width > 40 && height > 20) << box;
  std::vector<ShapeRect> shape;
  auto shown = [&](int x, int y) {
    return std::any_of(shape.begin(), shape.end(),
                       [&](const ShapeRect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; });
  };
  // Xvfb has no compositor: the clear part of the window must go, not show black.
  ASSERT_TRUE(spin_until([&] {
    shape = bounding_shape(gtk->x11_id("overlay"));
    return !shape.empty() && !shown(0, 0);
  }));
  const int mid_x = left + width / 2, mid_y = top + height / 2;
  const struct {
    const char* where;
    int x, y;
    bool in;
  } points[] = {
      {"the pill's middle", mid_x, mid_y, true},
      {"the middle of its top edge", mid_x, top, true},
      {"the left end at mid height", left, mid_y, true},
      {"its top left corner, rounded off", left + 1, top + 1, false},
      {"its bottom right corner, rounded off", left + width - 2, top + height - 2, false},
      {"beside the pill", left - 3, mid_y, false},
      {"above the pill", mid_x, top - 3, false},
      {"the window's bottom right", 399, 139, false},
  };
  for (const auto& p : points) EXPECT_EQ(shown(p.x, p.y), p.in) << p.where;
  // The pill itself still paints inside the cut.
  EXPECT_GT(painted_screenshot("the cut overlay", gtk->x11_id("overlay"), "overlay-cut"), 0.02);
  EXPECT_GT(painted_screenshot("the cut overlay over the main window", 0, "overlay-cut-over-main"), 0.02);
}

// GNOME's "Dark" reaches the pages as prefers-color-scheme, at once when it changes, and the
// window shows it.
TEST_F(Gui, PagesFollowTheDesktopsColourSchemeLive) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  const std::string scheme = "matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'";
  const auto xid = gtk->x11_id("main");
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(ask_page("main", "[innerWidth, innerHeight].join(' ')").c_str(), "\"%d %d\"", &width, &height), 2);
  // The middle of the pane, away from text: the page's background.
  auto background = [&](const char* name) {
    EXPECT_GT(painted_screenshot(name, xid, name), 0.0);
    return screenshot_region_mean(name, width - 40, height - 40, 20, 20);
  };
  for (const auto& [value, want] : {std::pair{"prefer-dark", "dark"}, {"default", "light"}, {"prefer-dark", "dark"}}) {
    ASSERT_TRUE(set_gnome_color_scheme(value));
    EXPECT_EQ(wait_page("main", fmt::format("{} === '{}' ? '{}' : null", scheme, want, want), fmt::format("\"{}\"", want)),
              fmt::format("\"{}\"", want))
        << value;
    EXPECT_TRUE(next_frame("main"));
    const double mean = background(fmt::format("main-window-{}", want).c_str());
    if (std::string_view(want) == "dark") {
      EXPECT_LT(mean, 0.25) << "the page stays light under GNOME's dark style";
    } else {
      EXPECT_GT(mean, 0.75) << "the page stays dark under GNOME's light style";
    }
  }
  ASSERT_TRUE(set_gnome_color_scheme("default"));
}

// The engine draws an unchosen radio button as a bright disc in the dark style, brighter than the
// chosen one; the page draws its own, so the chosen one is the one that stands out.
TEST_F(Gui, RadioButtonsShowWhichIsChosenInTheDarkStyle) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  ASSERT_TRUE(set_gnome_color_scheme("prefer-dark"));
  // Past the setup, as a user who finished it, to the Models pane.
  ASSERT_EQ(wait_page("main", "document.querySelector('.shell, .setup') ? 'drawn' : null", R"("drawn")"), R"("drawn")");
  // The page before the reload is marked: it may show its panes itself once the setup is
  // finished, and an event sent to it would be lost with it.
  ASSERT_TRUE(gtk->run_script("main", "window.beforeReload = true; velto.invoke('finish_setup').then(() => location.reload())"));
  ASSERT_EQ(wait_page("main", "!window.beforeReload && document.querySelector('.shell') ? 'panes' : null", R"("panes")"), R"("panes")");
  ASSERT_EQ(emit_when_heard(shell::events::kAppNavigate.name, [&] { (void)wl::show_main_window(*app, records::AppPage::SettingsModels); }, "main",
                             "document.querySelector('.shell')?.dataset.pane === 'settings_models' ? 'models' : null", R"("models")"),
            R"("models")");
  const std::string radios =
      "(() => { const c = document.querySelector('input[type=radio]:checked'), "
      "u = document.querySelector('input[type=radio]:not(:checked)'); "
      "if (!c || !u || !matchMedia('(prefers-color-scheme: dark)').matches) return null; "
      "const m = (e) => { const r = e.getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2].map(Math.round); }; "
      "return [...m(c), ...m(u)]; })()";
  ASSERT_EQ(wait_page("main", radios + " ? 'shown' : null", R"("shown")"), R"("shown")")
      << ask_page("main", "[document.querySelector('.shell')?.dataset.pane, document.querySelectorAll('input[type=radio]').length, "
                          "matchMedia('(prefers-color-scheme: dark)').matches].join(' ')");
  EXPECT_TRUE(next_frame("main"));
  int cx = 0, cy = 0, ux = 0, uy = 0;
  const std::string at = ask_page("main", radios);
  ASSERT_EQ(std::sscanf(at.c_str(), "[%d,%d,%d,%d]", &cx, &cy, &ux, &uy), 4) << at;
  EXPECT_GT(painted_screenshot("the models pane, dark", gtk->x11_id("main"), "models-dark-radios"), 0.0);
  const double chosen = screenshot_region_mean("models-dark-radios", cx - 1, cy - 1, 3, 3);
  const double unchosen = screenshot_region_mean("models-dark-radios", ux - 1, uy - 1, 3, 3);
  EXPECT_LT(unchosen, 0.35) << "an unchosen radio button shows as a bright disc";
  EXPECT_GT(chosen - unchosen, 0.25) << "the chosen radio button does not stand out";
  ASSERT_TRUE(set_gnome_color_scheme("default"));
}

// A dialog longer than the window opens at its title: the button it focuses as it opens, alone
// until the notes arrive above it, must not keep the view at the bottom.
TEST_F(Gui, WhatsNewOpensAtItsTitle) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  ASSERT_EQ(emit_when_heard(shell::events::kWhatsNewOpen.name, [&] { (void)shell::emit(*app, shell::events::kWhatsNewOpen, {}); }, "main",
                             "document.querySelector('[data-testid=whats-new] .features li') ? 'notes' : null", R"("notes")"),
            R"("notes")");
  // Where the dialog scrolled to once its notes have been laid out and drawn.
  EXPECT_TRUE(next_frame("main"));
  EXPECT_EQ(ask_page("main", "(() => { const d = document.querySelector('[data-testid=whats-new]'); "
                             "return d.scrollHeight > d.clientHeight ? d.scrollTop : 'fits'; })()"),
            "0");
}

// Without a compositor a frame is drawn over what the window showed before: a pill that lets
// any of that through would show the last label faintly under the next one.
TEST_F(Gui, TheOverlaysNextLabelLeavesNoGhostOfTheLast) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  desk::PhysicalPosition want;
  (void)show_overlay_over_main(*this, want);
  const std::string label = "document.querySelector('.pill-label').textContent";
  const auto xid = gtk->x11_id("overlay");
  ASSERT_EQ(emit_when_heard(shell::events::kDictationState.name, [&] { overlay::emit_dictation_state(*app, overlay::DictationStatePayload::failed(true)); }, "overlay",
                             label, R"("Failed, text kept in history")"),
            R"("Failed, text kept in history")");
  EXPECT_TRUE(next_frame("overlay"));
  EXPECT_GT(painted_screenshot("the overlay's long label", xid, "overlay-label-long"), 0.02);
  ASSERT_EQ(emit_when_heard(shell::events::kDictationState.name, [&] { overlay::emit_dictation_state(*app, overlay::DictationStatePayload::at(overlay::DictationStage::Delivered)); },
                             "overlay", label, R"("Done")"),
            R"("Done")");
  EXPECT_TRUE(next_frame("overlay"));
  EXPECT_GT(painted_screenshot("the overlay's next label", xid, "overlay-label-done"), 0.02);
  // The stretch of the label's line after "Done", where the long label's words were: the
  // pill's own colour only.
  int after = 0, top = 0, right = 0, bottom = 0;
  const std::string box = ask_page("overlay", "(() => { const l = document.querySelector('.pill-label'); const r = document.createRange(); "
                                              "r.selectNodeContents(l); const t = r.getBoundingClientRect(); const b = l.getBoundingClientRect(); "
                                              "return [t.right, b.top, b.right, b.bottom].map(Math.round); })()");
  ASSERT_EQ(std::sscanf(box.c_str(), "[%d,%d,%d,%d]", &after, &top, &right, &bottom), 4) << box;
  ASSERT_GT(right - after, 60) << box;
  EXPECT_LT(screenshot_region_spread("overlay-label-done", after + 4, top, right - after - 4, bottom - top), 0.01)
      << "the last label shows through the pill";
}

TEST_F(Gui, TheOverlayLetsClicksThroughUntilItTakesThem) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_EQ(wait_page("overlay", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  desk::PhysicalPosition want;
  const auto [pos, size] = show_overlay_over_main(*this, want);
  const auto [pill_x, pill_y] = pair_of(ask_page(
      "overlay", "(() => { const r = document.getElementById('pill').getBoundingClientRect(); "
                 "return [Math.round(r.left + 20), Math.round(r.top + r.height / 2)]; })()"));
  ASSERT_GT(pill_y, 0);
  const int cx = pos.x + pill_x, cy = pos.y + pill_y;
  // Each page answers once its listener is in place.
  for (const char* page : {"main", "overlay"}) {
    ASSERT_EQ(ask_page(page, fmt::format("(document.addEventListener('click', () => velto.invoke('test_report', {{value: '{} clicked'}})), "
                                         "'armed')",
                                         page)),
              R"("armed")");
  }
  auto click = [&] {
    const std::size_t before = report_count();
    std::string cmd = fmt::format("xdotool mousemove {} {} click 1", cx, cy);
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(spin_until([&] { return report_count() > before; }));
    velto_base::sync::LockGuard lock(mutex);
    return reports.back();
  };
  // Click-through (set at start-up): the window below gets the click.
  EXPECT_EQ(click(), R"("main clicked")");
  // Taking clicks: the overlay gets it.
  wl::set_overlay_takes_clicks(*app, true);
  EXPECT_TRUE(spin_until([&, x = pill_x, y = pill_y] {
    const auto shape = input_shape(gtk->x11_id("overlay"));
    return std::any_of(shape.begin(), shape.end(),
                       [&](const ShapeRect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; });
  }));
  EXPECT_EQ(click(), R"("overlay clicked")");
}

struct GuiInASerifFont : Gui {
  GuiInASerifFont() { desktop_font = "DejaVu Serif 11"; }
};

// The page names no font family: its text is in the desktop's interface font.
TEST_F(GuiInASerifFont, PagesWriteInTheDesktopsInterfaceFont) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  // The width of one line in the page's own font, or in a family named.
  const auto width = [&](const std::string& family) {
    return ask_page("main", "(() => { const s = document.createElement('span'); s.textContent = 'Hamburgefonstiv 0123';" +
                                (family.empty() ? std::string() : "s.style.fontFamily = \"" + family + "\";") +
                                "document.body.append(s); const w = s.getBoundingClientRect().width; s.remove(); return w; })()");
  };
  const std::string serif = width("DejaVu Serif"), sans = width("DejaVu Sans");
  if (serif == sans) GTEST_SKIP() << "this machine cannot tell DejaVu Serif from DejaVu Sans (is fonts-dejavu-core installed?)";
  EXPECT_EQ(width(""), serif);
}

// The page shows only once it has loaded, after the window: keys sent to the window still
// reach the page, as they must for anyone who works by keyboard.
TEST_F(Gui, KeysSentToTheMainWindowReachItsPage) {
  ASSERT_EQ(wait_page("main", "document.body.dataset.ready || null", R"("1")"), R"("1")");
  ASSERT_TRUE(wl::show_main_window(*app, std::nullopt));
  ASSERT_TRUE(next_frame("main"));
  ASSERT_EQ(ask_page("main", "(document.addEventListener('keydown', (e) => velto.invoke('test_report', {value: e.key})), "
                             "'armed')"),
            R"("armed")");
  const std::size_t before = report_count();
  // The window has the keyboard, as after a click on it; the key comes as a typed one.
  const std::string cmd = fmt::format("xdotool windowfocus --sync {} key Tab", gtk->x11_id("main"));
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  ASSERT_TRUE(spin_until([&] { return report_count() > before; })) << "the key never reached the page";
  velto_base::sync::LockGuard lock(mutex);
  EXPECT_EQ(reports.back(), R"("Tab")");
}

TEST_F(Gui, ASecondLaunchBringsTheFirstOnesWindowForward) {
  auto main = app->shell().window("main");
  ASSERT_TRUE(main->hide());
  auto claimed = desk::claim_single_instance(dir.path(), {{}, "/"});
  ASSERT_TRUE(claimed);
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<desk::InstanceListener>>(*claimed));
  std::get<std::unique_ptr<desk::InstanceListener>>(*claimed)->deliver_to([this](desk::SecondLaunch launch) {
    (void)app->shell().post([this, launch] { on_second_instance(*app, launch.args, launch.cwd); });
  });
  std::optional<std::expected<desk::InstanceOutcome, std::string>> second;
  std::thread launcher([&] { second = desk::claim_single_instance(dir.path(), {{"--background"}, "/home"}); });
  EXPECT_TRUE(spin_until([&] {
    auto v = main->is_visible();
    return v && *v;
  }));
  launcher.join();
  ASSERT_TRUE(second && *second);
  EXPECT_TRUE(std::holds_alternative<desk::HandedOver>(**second));
}

}  // namespace
}  // namespace velto_app_lib::startup
