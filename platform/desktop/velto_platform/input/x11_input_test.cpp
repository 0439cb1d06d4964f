// gtest before Xlib: Xlib's macros (None) would break gtest's headers.
#include <gtest/gtest.h>

#include "velto_platform/input/x11_input.hpp"
#include "velto_platform/testing/private_x.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace velto_platform::input {
namespace {

using velto_platform::testing::PrivateX;

// A program of the test's own on the X server: a window that can take the focus, and a hidden
// one that asks for selections, as toolkits do.
class Program {
 public:
  // A failed connection leaves d_ null, so callers check ok() before calling anything else. Both
  // windows come from one connection and so share the id bits by which the clipboard tells
  // programs apart.
  Program() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    shown_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 100, 100, 0, 0, 0);
    hidden_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSync(d_, False);
  }
  ~Program() {
    if (d_) XCloseDisplay(d_);
  }
  bool ok() const { return d_ != nullptr; }
  void take_focus() {
    // Selected before the map request: otherwise MapNotify could go by unreported and the loop
    // below would block forever.
    XSelectInput(d_, shown_, StructureNotifyMask);
    XMapWindow(d_, shown_);
    XEvent ev;
    do {
      XWindowEvent(d_, shown_, StructureNotifyMask, &ev);
    } while (ev.type != MapNotify);
    // The server refuses focus to a window that is not viewable, hence the wait for MapNotify. The
    // XSync makes sure the focus has moved before another connection asks for it.
    XSetInputFocus(d_, shown_, RevertToParent, CurrentTime);
    XSync(d_, False);
  }
  // The selection's text as its owner serves it, or nothing.
  std::optional<std::string> fetch(const char* selection) {
    const Atom prop = XInternAtom(d_, "TEST_PASTE", False);
    XConvertSelection(d_, XInternAtom(d_, selection, False), XInternAtom(d_, "UTF8_STRING", False), prop, hidden_,
                      CurrentTime);
    XFlush(d_);
    XEvent ev;
    // At most 400 rounds of 5 ms, about 2 s, so an owner that stays silent cannot hang the test.
    for (int i = 0; i < 400; ++i) {
      if (XCheckTypedWindowEvent(d_, hidden_, SelectionNotify, &ev)) {
        // A refusal by the owner and a selection without an owner both arrive as a notice with no
        // property.
        if (ev.xselection.property == None) return std::nullopt;
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<std::string> out;
        if (XGetWindowProperty(d_, hidden_, prop, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after,
                               &data) == Success &&
            data) {
          // n counts items, not bytes; the two agree here because the clipboard serves text in
          // format 8.
          out = std::string(reinterpret_cast<const char*>(data), n);
          XFree(data);
        }
        return out;
      }
      usleep(5000);
    }
    return std::nullopt;
  }

 private:
  Display* d_ = nullptr;
  Window shown_ = 0, hidden_ = 0;
};

TEST(X11Input, OnlyTheFocusedProgramsFetchAfterTheWatchCounts) {
  PrivateX x;
  ASSERT_TRUE(x.up()) << "Xvfb could not be started";
  auto ours = open_x11_clipboard();
  ASSERT_TRUE(ours) << ours.error();
  Program target, manager;
  ASSERT_TRUE(target.ok() && manager.ok());
  target.take_focus();

  // With no owner the server itself sends the refusal, so this does not use up the polling time.
  EXPECT_FALSE(manager.fetch("CLIPBOARD"));  // nobody owns CLIPBOARD yet
  ASSERT_TRUE((*ours)->write_text("dictated «text»"));
  // A clipboard manager reads every new clipboard at once: that is not the paste.
  EXPECT_EQ(manager.fetch("CLIPBOARD"), "dictated «text»");
  // The target's window has no class, so the walk up its ancestors ends at the root and gives the
  // default paste.
  EXPECT_EQ((*ours)->watch_focused_paste(), FocusedPaste{});
  EXPECT_EQ(manager.fetch("CLIPBOARD"), "dictated «text»");
  // The manager's fetch came during the watch but from another client's window, so the wait runs
  // its full 100 ms. It also ends the watch, which is why each case below starts a new one.
  EXPECT_FALSE((*ours)->wait_until_fetched(std::chrono::milliseconds(100)));
  // The focused program fetches, from a window of its own other than the focused one.
  (void)(*ours)->watch_focused_paste();
  EXPECT_EQ(target.fetch("CLIPBOARD"), "dictated «text»");
  // The answer is sent before the fetch is recorded, so the target can have its text a moment
  // before the flag is set; the bound covers that gap.
  EXPECT_TRUE((*ours)->wait_until_fetched(std::chrono::milliseconds(2000)));
  // A fetch before the watch is forgotten by it.
  (void)(*ours)->watch_focused_paste();
  // The previous wait left the fetched flag true; only starting a new watch clears it. A zero
  // bound just checks the flag.
  EXPECT_FALSE((*ours)->wait_until_fetched(std::chrono::milliseconds(0)));

  // The primary selection is ours apart from the clipboard.
  ASSERT_TRUE((*ours)->write_primary_text("selected"));
  EXPECT_EQ(target.fetch("PRIMARY"), "selected");
  EXPECT_EQ(target.fetch("CLIPBOARD"), "dictated «text»");
  auto primary = (*ours)->read_primary_text();
  ASSERT_TRUE(primary) << primary.error();
  EXPECT_EQ(*primary, "selected");
}

TEST(X11Input, AnImageCopiedElsewhereIsReadAndServedBack) {
  PrivateX x;
  ASSERT_TRUE(x.up()) << "Xvfb could not be started";
  auto ours = open_x11_clipboard();
  ASSERT_TRUE(ours) << ours.error();
  auto other = open_x11_clipboard();  // another program that copies an image
  ASSERT_TRUE(other) << other.error();
  // Nothing on this path decodes the image, so a few arbitrary bytes will do. Only the bytes are
  // compared, as an image read from another owner comes back with both sizes 0.
  ClipboardImage png{0, 0, "image/png", {0x89, 'P', 'N', 'G', 1, 2, 3}};
  ASSERT_TRUE((*other)->write_image(png));
  auto snap = (*ours)->read_image();
  ASSERT_TRUE(snap) << snap.error();
  EXPECT_EQ(snap->bytes, png.bytes);
  // The other clipboard holds an image and refuses the text target, which comes back here as an
  // error.
  EXPECT_FALSE((*ours)->read_text());
  ASSERT_TRUE((*ours)->write_image(*snap));
  // The server now names our window as owner, so this read goes through a conversion and not to
  // the copy the other clipboard wrote earlier.
  EXPECT_EQ((*other)->read_image()->bytes, png.bytes);
}

// The top-level window of a program with this class, once it is on the screen.
Window window_of_class(Display* d, const std::string& klass) {
  for (int i = 0; i < 2000; ++i) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    // Looks only at direct children of the root, which is where top-level windows sit when no
    // window manager puts frames around them.
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
      for (unsigned int c = 0; c < n && !found; ++c) {
        XClassHint hint{nullptr, nullptr};
        XWindowAttributes attrs;
        if (XGetClassHint(d, children[c], &hint)) {
          // Viewable and not merely created, since the caller gives this window the focus.
          if (hint.res_class && klass == hint.res_class && XGetWindowAttributes(d, children[c], &attrs) &&
              attrs.map_state == IsViewable) {
            found = children[c];
          }
          XFree(hint.res_name);
          XFree(hint.res_class);
        }
      }
      if (children) XFree(children);
    }
    if (found) return found;
    usleep(5000);
  }
  return 0;
}

// xterm pastes the primary selection on Shift+Insert; Ctrl+V would type ^V into the program.
TEST(X11Input, AnXtermGetsItsOwnPasteKeysAndTheSelection) {
  PrivateX x;
  ASSERT_TRUE(x.up());
  char dir[] = "/tmp/velto-xterm-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string out = std::string(dir) + "/typed";
  // Raw mode hands each byte to cat at once; in line mode a paste without a newline would stay in
  // the terminal's buffer. The output file is created only after stty has run, so its existence
  // shows that the terminal is ready.
  const std::string script = "stty raw -echo; exec cat > " + out;
  const char* argv[] = {"xterm", "-fa", "Monospace", "-e", "sh", "-c", script.c_str(), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawnp(&pid, "xterm", nullptr, nullptr, const_cast<char**>(argv), environ), 0)
      << "xterm is not installed (scripts/setup.sh installs it)";
  // A failed ASSERT returns from the test early; the destructor still ends xterm, and waits for it
  // before removing the directory it writes to.
  struct Reap {
    pid_t pid;
    std::string dir;
    ~Reap() {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } reap{pid, dir};
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const Window term = window_of_class(d, "XTerm");
  ASSERT_NE(term, 0u) << "xterm's window did not appear";
  for (int i = 0; i < 2000 && !std::filesystem::exists(out); ++i) usleep(5000);
  ASSERT_TRUE(std::filesystem::exists(out)) << "xterm's shell did not start";
  XSetInputFocus(d, term, RevertToParent, CurrentTime);
  XSync(d, False);

  auto ours = open_x11_clipboard();
  ASSERT_TRUE(ours) << ours.error();
  auto keys = open_x11_keyboard();
  ASSERT_TRUE(keys) << keys.error();
  ASSERT_TRUE((*ours)->write_text("dictated"));
  // The watch starts before the keys go out, as it forgets earlier fetches. A fetch of either
  // selection counts, so the primary one that xterm makes is seen.
  const FocusedPaste how = (*ours)->watch_focused_paste();
  EXPECT_EQ(how, (FocusedPaste{PasteKeys::ShiftInsert, true}));
  ASSERT_TRUE((*ours)->write_primary_text("dictated"));
  ASSERT_TRUE((*keys)->press(Key::Shift));
  ASSERT_TRUE((*keys)->click(Key::Insert));
  ASSERT_TRUE((*keys)->release(Key::Shift));
  EXPECT_TRUE((*ours)->wait_until_fetched(std::chrono::seconds(5)));
  std::string typed;
  // A served selection still has to pass through xterm and cat, so the file is read again for up
  // to 5 s.
  for (int i = 0; i < 1000 && typed != "dictated"; ++i) {
    std::ifstream in(out, std::ios::binary);
    typed.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (typed != "dictated") usleep(5000);
  }
  EXPECT_EQ(typed, "dictated");
  XCloseDisplay(d);
}

TEST(X11Input, SimulatedKeysReachTheServer) {
  PrivateX x;
  ASSERT_TRUE(x.up());
  auto keys = open_x11_keyboard();
  ASSERT_TRUE(keys) << keys.error();
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  const KeyCode ctrl = XKeysymToKeycode(d, XStringToKeysym("Control_L"));
  auto down = [&] {
    char map[32];
    XQueryKeymap(d, map);
    // The map has one bit per keycode, 256 in 32 bytes: keycode 37, for example, is bit 5 of byte
    // 4.
    return (map[ctrl / 8] & (1 << (ctrl % 8))) != 0;
  };
  ASSERT_TRUE((*keys)->press(Key::Control));
  bool seen = false;
  // The key travels on another connection that is flushed but not synced, so the first query may
  // overtake it. The release below is polled for the same reason.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = down();
    if (!seen) usleep(5000);
  }
  EXPECT_TRUE(seen);
  ASSERT_TRUE((*keys)->release(Key::Control));
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = !down();
    if (!up) usleep(5000);
  }
  EXPECT_TRUE(up);
  XCloseDisplay(d);
}

}  // namespace
}  // namespace velto_platform::input
