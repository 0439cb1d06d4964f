// gtest first: X headers define macros that break it.
#include <gtest/gtest.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/hotkeys/x11_hotkeys.hpp"
#include "velto_platform/testing/private_x.hpp"

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <functional>

namespace velto_platform::hotkeys {
namespace {

using namespace std::chrono_literals;
// Each wait returns as soon as its condition holds, so this bound costs time only when a test is
// failing.
constexpr auto kBound = 20s;  // generous: a loaded machine runs many X servers at once

using velto_platform::testing::PrivateX;

// Another client of the server: the "user" typing through XTest, a focused window that
// records what it receives, and a program that grabs keys first.
class Client {
 public:
  // Connects and loads the keymap from the server's core keyboard, so key names such as AB07
  // resolve to the keycodes that server uses. The XKB extension has to be set up on the connection
  // before the keymap can be read from it.
  explicit Client(const std::string& display) {
    conn_ = xcb_connect(display.c_str(), nullptr);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    xkb_x11_setup_xkb_extension(conn_, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr);
    ctx_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    keymap_ = xkb_x11_keymap_new_from_device(ctx_, conn_, xkb_x11_get_core_keyboard_device_id(conn_),
                                             XKB_KEYMAP_COMPILE_NO_FLAGS);
  }
  // The reader uses the connection and the members, so it is joined before anything is released.
  // It may be blocked waiting for an event, and setting the flag alone would not end that wait.
  ~Client() {
    if (reader_.joinable()) {
      // A message to our own window wakes the reader, which then sees the stop.
      stop_ = true;
      xcb_client_message_event_t wake{};
      wake.response_type = XCB_CLIENT_MESSAGE;
      wake.window = window_;
      wake.format = 32;
      // With an empty event mask the server sends the event to the client that created the window,
      // whatever that window has selected.
      xcb_send_event(conn_, 0, window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
      xcb_flush(conn_);
      reader_.join();
    }
    if (keymap_) xkb_keymap_unref(keymap_);
    if (ctx_) xkb_context_unref(ctx_);
    if (conn_) xcb_disconnect(conn_);
  }
  bool ok() const { return conn_ && !xcb_connection_has_error(conn_) && keymap_; }

  // Takes the XKB name of a key position, not the character it types: AC01 is the key that types A
  // on a US layout.
  xcb_keycode_t code(const char* xkb_name) const {
    return static_cast<xcb_keycode_t>(xkb_keymap_key_by_name(keymap_, xkb_name));
  }
  void press(const char* name) { fake(XCB_KEY_PRESS, name); }
  void release(const char* name) { fake(XCB_KEY_RELEASE, name); }
  void tap(const char* name) {
    press(name);
    release(name);
  }

  // Grabs a key the way another program holding a shortcut does.
  bool grab(const char* name, std::uint16_t mods) {
    // The checked request waits for the server's answer, so the grab is in place, or refused,
    // before the test goes on.
    auto err = xcb_request_check(conn_, xcb_grab_key_checked(conn_, 1, root_, mods, code(name), XCB_GRAB_MODE_ASYNC,
                                                             XCB_GRAB_MODE_ASYNC));
    std::free(err);
    return err == nullptr;
  }

  // A focused window that records the keycodes of the presses and releases it receives.
  bool open_focused_window() {
    window_ = xcb_generate_id(conn_);
    // The structure mask is what makes the server report MapNotify, which the loop below waits
    // for.
    const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    xcb_map_window(conn_, window_);
    xcb_flush(conn_);
    // The focus can only go to a viewable window, so setting it before the map is reported could
    // fail with a match error.
    for (;;) {
      xcb_generic_event_t* ev = xcb_wait_for_event(conn_);
      if (!ev) return false;
      const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
      std::free(ev);
      if (mapped) break;
    }
    auto err = xcb_request_check(conn_, xcb_set_input_focus_checked(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window_,
                                                                    XCB_CURRENT_TIME));
    std::free(err);
    reader_ = std::thread([this] {
      while (!stop_) {
        xcb_generic_event_t* ev = xcb_wait_for_event(conn_);
        if (!ev) return;
        // The top bit of the type marks events made with SendEvent; masking it off leaves the
        // plain event type.
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
          const auto* k = reinterpret_cast<xcb_key_press_event_t*>(ev);
          velto_base::sync::LockGuard lock(mu_);
          received_.push_back({type == XCB_KEY_PRESS, k->detail});
          cv_.notify_all();
        }
        std::free(ev);
      }
    });
    return err == nullptr;
  }
  // The presses the window received, by keycode, once it has received `sentinel`'s press.
  std::vector<xcb_keycode_t> presses_until(const char* sentinel) {
    const xcb_keycode_t s = code(sentinel);
    velto_base::sync::UniqueLock lock(mu_);
    std::vector<xcb_keycode_t> out;
    const bool seen = cv_.wait_for(lock.native(), kBound, [&]() VELTO_REQUIRES(mu_) {
      return std::ranges::any_of(received_, [&](const auto& r) { return r.first && r.second == s; });
    });
    // Keycode 0 is no valid X keycode, so a timeout matches neither an empty expectation nor a
    // real key.
    if (!seen) return {0};
    for (const auto& [pressed, c] : received_) {
      if (!pressed) continue;
      if (c == s) break;
      out.push_back(c);
    }
    // The next call starts from an empty record. A release of the sentinel that arrives later does
    // no harm, since only presses are looked at.
    received_.clear();
    return out;
  }

 private:
  void fake(std::uint8_t type, const char* name) {
    // XCB_CURRENT_TIME as the delay means at once. The flush after it sends the request now
    // instead of leaving it in the output buffer.
    xcb_test_fake_input(conn_, type, code(name), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(conn_);
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xkb_context* ctx_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xcb_window_t window_ = 0;
  std::thread reader_;
  std::atomic<bool> stop_{false};
  velto_base::sync::Mutex mu_;
  std::condition_variable cv_;
  // The first member is true for a press and false for a release; the second is the keycode.
  std::vector<std::pair<bool, xcb_keycode_t>> received_ VELTO_GUARDED_BY(mu_);
};

// Waits on what a backend thread reports.
template <class T>
class Recorder {
 public:
  void add(T v) {
    velto_base::sync::LockGuard lock(mu_);
    items_.push_back(std::move(v));
    cv_.notify_all();
  }
  // The predicate runs with the mutex held, so it must look only at the vector it is given and not
  // call back into the recorder. Returns false when the bound runs out.
  bool wait_for(const std::function<bool(const std::vector<T>&)>& done) {
    velto_base::sync::UniqueLock lock(mu_);
    return cv_.wait_for(lock.native(), kBound, [&]() VELTO_REQUIRES(mu_) { return done(items_); });
  }
  bool wait_count(std::size_t n) {
    return wait_for([n](const auto& v) { return v.size() >= n; });
  }
  // Returns a copy, so a test can examine it while the backend thread goes on adding.
  std::vector<T> items() {
    velto_base::sync::LockGuard lock(mu_);
    return items_;
  }

 private:
  velto_base::sync::Mutex mu_;
  std::condition_variable cv_;
  std::vector<T> items_ VELTO_GUARDED_BY(mu_);
};

class X11Hotkeys : public ::testing::Test {
 protected:
  // The session variables are cleared first: a value inherited from the desktop, or left by
  // another test, would make the backends refuse to open.
  void SetUp() override {
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("XDG_SESSION_TYPE");
    ASSERT_FALSE(x_.display().empty()) << "Xvfb could not be started";
    ASSERT_TRUE(user_.ok());
  }
  PrivateX x_;
  // Declared after the server, so it connects once the display exists and disconnects before the
  // server goes away.
  Client user_{x_.display()};
};

const Chord kCtrlShiftM{modifier::Control | modifier::Shift, KeyCode::KeyM};

TEST_F(X11Hotkeys, GrabbedChordReportsPressAndReleaseAlsoWithNumLockOn) {
  auto shortcuts = open_x11_global_shortcuts(x_.display());
  ASSERT_TRUE(shortcuts) << shortcuts.error().message;
  Recorder<KeyEdgeKind> edges;
  ASSERT_TRUE((*shortcuts)->register_chord(kCtrlShiftM, {"meeting", "Start and stop a meeting"}, [&](KeyEdgeKind k, Instant) { edges.add(k); }));

  for (bool numlock : {false, true}) {
    SCOPED_TRACE(numlock ? "NumLock on" : "NumLock off");
    // The tap switches the lock on and it stays on for the rest of the test, so the registration
    // after the loop is tried with NumLock on too.
    if (numlock) user_.tap("NMLK");
    // Edges add up over the rounds: the first expects entries 0 and 1, the second entries 2 and 3.
    const std::size_t before = edges.items().size();
    user_.press("LCTL");
    user_.press("LFSH");
    user_.press("AB07");  // M
    ASSERT_TRUE(edges.wait_count(before + 1));
    user_.release("AB07");
    user_.release("LFSH");
    user_.release("LCTL");
    ASSERT_TRUE(edges.wait_count(before + 2));
    EXPECT_EQ(edges.items().back(), KeyEdgeKind::Released);
    EXPECT_EQ(edges.items()[before], KeyEdgeKind::Pressed);
  }
  // M without the modifiers is not the chord.
  user_.tap("AB07");
  ASSERT_TRUE((*shortcuts)->unregister_chord(kCtrlShiftM));
  EXPECT_FALSE((*shortcuts)->unregister_chord(kCtrlShiftM));
  ASSERT_TRUE((*shortcuts)->register_chord(kCtrlShiftM, {"meeting", "Start and stop a meeting"}, [&](KeyEdgeKind k, Instant) { edges.add(k); }));
  user_.press("LCTL");
  user_.press("LFSH");
  user_.press("AB07");
  user_.release("AB07");
  user_.release("LFSH");
  user_.release("LCTL");
  // Two edges from each round of the loop and two from the chord registered again make six; the
  // plain M adds none.
  ASSERT_TRUE(edges.wait_count(6));
  EXPECT_EQ(edges.items().size(), 6u);
}

TEST_F(X11Hotkeys, AutoRepeatOfAHeldChordGivesNoFurtherEdges) {
  auto shortcuts = open_x11_global_shortcuts(x_.display());
  ASSERT_TRUE(shortcuts) << shortcuts.error().message;
  const Chord f9{0, KeyCode::F9};
  Recorder<KeyEdgeKind> edges;
  ASSERT_TRUE((*shortcuts)->register_chord(f9, {"dictate", "Start and stop dictation"}, [&](KeyEdgeKind k, Instant) { edges.add(k); }));
  user_.press("FK09");
  ASSERT_TRUE(edges.wait_count(1));
  // Held past the repeat delay: the server repeats the press, which the backend drops.
  bool repeated = false;
  const auto until = std::chrono::steady_clock::now() + kBound;
  while (!repeated && std::chrono::steady_clock::now() < until) {
    // Waiting for two dropped presses proves that the server really repeated the key; without that
    // the check on the edges would also pass for a short tap.
    repeated = x11_repeats_dropped(**shortcuts) >= 2;
    if (!repeated) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(repeated);
  user_.release("FK09");
  ASSERT_TRUE(edges.wait_count(2));
  EXPECT_EQ(edges.items(), (std::vector{KeyEdgeKind::Pressed, KeyEdgeKind::Released}));
}

TEST_F(X11Hotkeys, ChordHeldByAnotherProgramGivesTheTakenText) {
  // Takes only the combination without lock modifiers. The backend grabs the chord once for each
  // lock combination, and this single collision is enough to refuse the whole chord.
  ASSERT_TRUE(user_.grab("AB07", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT));
  auto shortcuts = open_x11_global_shortcuts(x_.display());
  ASSERT_TRUE(shortcuts) << shortcuts.error().message;
  auto registered = (*shortcuts)->register_chord(kCtrlShiftM, {"meeting", "Start and stop a meeting"}, [](KeyEdgeKind, Instant) {});
  ASSERT_FALSE(registered);
  EXPECT_EQ(registered.error(), "Ctrl+Shift+M is already taken by another program");
  // Nothing half-grabbed stays behind: another chord still registers.
  EXPECT_TRUE((*shortcuts)->register_chord(Chord{modifier::Control, KeyCode::KeyM}, {"markdown", "Dictate in Markdown"}, [](KeyEdgeKind, Instant) {}));
}

TEST_F(X11Hotkeys, WaylandSessionsAreRefusedAsUnsupported) {
  ::setenv("XDG_SESSION_TYPE", "wayland", 1);
  // The display itself is usable, so the refusal comes from the session type and not from a failed
  // connection.
  auto shortcuts = open_x11_global_shortcuts(x_.display());
  ASSERT_FALSE(shortcuts);
  EXPECT_TRUE(shortcuts.error().unsupported);
  auto hooks = open_x11_key_hooks({x_.display()});
  ASSERT_FALSE(hooks);
  EXPECT_TRUE(hooks.error().unsupported);
  ::unsetenv("XDG_SESSION_TYPE");
}

// Records what a hook reports; answers numpad Enter presses with the scripted verdict and
// replays a tap when told to.
class ScriptedSink final : public KeyHookSink {
 public:
  // Called while the hook runs, on its thread and not the test's, hence the atomics for the
  // script. Only a press by the user gets the scripted verdict; every other event is passed on.
  KeyVerdict on_key(const RawKeyEvent& e) override {
    // The script is read before the event is recorded: the test changes it once it saw the event.
    const KeyVerdict v = verdict.load();
    const bool replay = replay_on_release.load();
    KeyVerdict out = KeyVerdict::PassOn;
    // Replayed keys come back here with origin OwnReplay. Without the origin check a replay would
    // be swallowed, or its release would start another replay.
    if (e.key == KeyCode::NumpadEnter && e.origin == KeyOrigin::Device) {
      if (e.kind == KeyEdgeKind::Pressed) out = v;
      if (e.kind == KeyEdgeKind::Released && replay) replay_result = hook->replay_numpad_enter();
    }
    events.add(e);
    return out;
  }
  void on_timer(std::uint64_t epoch) override { timers.add(epoch); }

  std::atomic<KeyVerdict> verdict{KeyVerdict::Swallow};
  std::atomic<bool> replay_on_release{false};
  // Waits until the hook has reported `n` numpad Enter releases typed by the user.
  bool wait_releases(std::size_t n) {
    return events.wait_for([n](const auto& v) {
      return static_cast<std::size_t>(std::ranges::count_if(v, [](const RawKeyEvent& e) {
               return e.key == KeyCode::NumpadEnter && e.kind == KeyEdgeKind::Released && e.origin == KeyOrigin::Device;
             })) >= n;
    });
  }
  // Not atomic: it is written before the release that caused it is recorded, so a test that has
  // waited for that release in events may read it.
  std::expected<void, std::string> replay_result;
  KeyHook* hook = nullptr;
  Recorder<RawKeyEvent> events;
  Recorder<std::uint64_t> timers;
};

struct RunningHook {
  // Installs on the calling thread, so a failure is known when the constructor returns: hook stays
  // null, error holds the text and no thread is started.
  RunningHook(KeyHooks& hooks, HookOptions options) {
    auto installed = hooks.install(options);
    if (!installed) {
      error = installed.error();
      return;
    }
    hook = *installed;
    // Set before the thread starts, because the sink may need the hook for a replay from its first
    // event on.
    sink.hook = hook.get();
    thread = std::thread([this] { reason = hook->run(sink); });
  }
  // The thread uses the sink, the hook and reason, so run must have returned before these members
  // are destroyed.
  ~RunningHook() {
    if (thread.joinable()) {
      hook->quit();
      thread.join();
    }
  }
  std::shared_ptr<KeyHook> hook;
  std::string error;
  ScriptedSink sink;
  std::string reason;
  std::thread thread;
};

// An empty key stands for a key that is not watched, which the hook reports without naming it.
bool is(const RawKeyEvent& e, std::optional<KeyCode> key, KeyEdgeKind kind, KeyOrigin origin) {
  return e.key == key && e.kind == kind && e.origin == origin;
}

TEST_F(X11Hotkeys, RawEventsReportWatchedKeysAndOnlyThoseByName) {
  auto hooks = open_x11_key_hooks({x_.display()});
  ASSERT_TRUE(hooks);
  RunningHook running(**hooks, HookOptions{{KeyCode::ControlRight}, false});
  ASSERT_TRUE(running.hook) << running.error;
  user_.press("RCTL");
  user_.tap("AC01");  // A: not watched
  user_.release("RCTL");
  ASSERT_TRUE(running.sink.events.wait_count(4));
  const auto e = running.sink.events.items();
  // XTest is how software types: without a real keyboard every key here is injected.
  EXPECT_TRUE(is(e[0], KeyCode::ControlRight, KeyEdgeKind::Pressed, KeyOrigin::Injected));
  EXPECT_TRUE(is(e[1], std::nullopt, KeyEdgeKind::Pressed, KeyOrigin::Injected));
  EXPECT_TRUE(is(e[2], std::nullopt, KeyEdgeKind::Released, KeyOrigin::Injected));
  EXPECT_TRUE(is(e[3], KeyCode::ControlRight, KeyEdgeKind::Released, KeyOrigin::Injected));
  running.hook->post_timer(42);
  ASSERT_TRUE(running.sink.timers.wait_count(1));
  EXPECT_EQ(running.sink.timers.items()[0], 42u);
}

TEST_F(X11Hotkeys, NumpadEnterTapIsReplayedToTheFocusedWindowAndAHoldIsSwallowed) {
  ASSERT_TRUE(user_.open_focused_window());
  // The second setting counts XTest keys as a keyboard's, so the keys typed here arrive with
  // origin Device and the sink applies its script to them.
  auto hooks = open_x11_key_hooks({x_.display(), true});
  ASSERT_TRUE(hooks);
  RunningHook running(**hooks, HookOptions{{KeyCode::NumpadEnter, KeyCode::Enter}, true});
  ASSERT_TRUE(running.hook) << running.error;
  const xcb_keycode_t kpen = user_.code("KPEN");

  // Held: swallowed, nothing reaches the window before the sentinel A.
  running.sink.verdict = KeyVerdict::Swallow;
  user_.tap("KPEN");
  // The synchronous grab freezes the keyboard until the press has its verdict, so the sentinel
  // cannot overtake an undecided Enter.
  user_.tap("AC01");
  EXPECT_EQ(user_.presses_until("AC01"), std::vector<xcb_keycode_t>{});
  ASSERT_TRUE(running.sink.wait_releases(1));

  // Held down past the repeat delay: the repeated presses are held back as well.
  user_.press("KPEN");
  // The wait is for two repeats, so the empty result below covers repeated presses and not just
  // the first one.
  ASSERT_TRUE(running.sink.events.wait_for([](const auto& v) {
    return std::ranges::count_if(v, [](const RawKeyEvent& e) {
             return e.key == KeyCode::NumpadEnter && e.kind == KeyEdgeKind::Pressed && e.repeat;
           }) >= 2;
  }));
  user_.release("KPEN");
  user_.tap("AC01");
  EXPECT_EQ(user_.presses_until("AC01"), std::vector<xcb_keycode_t>{});
  ASSERT_TRUE(running.sink.wait_releases(2));

  // Tapped: swallowed, then replayed by the hook as our own keys.
  running.sink.replay_on_release = true;
  user_.tap("KPEN");
  // The replay's press and release must both be reported before the sentinel is typed; otherwise A
  // could reach the window first and the replayed Enter would be missing from the result.
  ASSERT_TRUE(running.sink.events.wait_for([](const auto& v) {
    return std::ranges::count_if(v, [](const RawKeyEvent& e) { return e.origin == KeyOrigin::OwnReplay; }) == 2;
  }));
  EXPECT_TRUE(running.sink.replay_result) << running.sink.replay_result.error();
  user_.tap("AC01");
  EXPECT_EQ(user_.presses_until("AC01"), std::vector<xcb_keycode_t>{kpen});
  ASSERT_TRUE(running.sink.wait_releases(3));

  // Let through at once when the sink says so (the grab replays the press).
  running.sink.replay_on_release = false;
  // The window should now get Enter once, from the grab. With replaying still on, the release
  // would add a second one.
  running.sink.verdict = KeyVerdict::PassOn;
  user_.tap("KPEN");
  user_.tap("AC01");
  EXPECT_EQ(user_.presses_until("AC01"), std::vector<xcb_keycode_t>{kpen});

  // Main Enter is never held back.
  running.sink.verdict = KeyVerdict::Swallow;
  user_.tap("RTRN");
  user_.tap("AC01");
  EXPECT_EQ(user_.presses_until("AC01"), std::vector<xcb_keycode_t>{user_.code("RTRN")});

  // Keys typed after a replay are the user's again.
  EXPECT_TRUE(running.sink.events.wait_for([](const auto& v) {
    return std::ranges::any_of(v, [](const RawKeyEvent& x) {
      return is(x, KeyCode::Enter, KeyEdgeKind::Released, KeyOrigin::Device);
    });
  }));
  const auto e = running.sink.events.items();
  EXPECT_TRUE(std::ranges::any_of(e, [](const RawKeyEvent& x) {
    return is(x, KeyCode::Enter, KeyEdgeKind::Pressed, KeyOrigin::Device);
  }));
  // Every numpad Enter the user typed is reported once: four presses and four releases.
  EXPECT_EQ(std::ranges::count_if(e, [](const RawKeyEvent& x) {
              return is(x, KeyCode::NumpadEnter, KeyEdgeKind::Released, KeyOrigin::Device);
            }),
            4);
  // One replay gives one press and one release, so a third event would mean that a replay had set
  // off another.
  EXPECT_EQ(std::ranges::count_if(e, [](const RawKeyEvent& x) { return x.origin == KeyOrigin::OwnReplay; }), 2);
}

TEST_F(X11Hotkeys, NumpadEnterHeldByAnotherProgramFailsTheInstall) {
  // The mask covers every modifier combination, so any grab the hook tries on this key collides.
  // Opening still succeeds; the conflict shows at install.
  ASSERT_TRUE(user_.grab("KPEN", XCB_MOD_MASK_ANY));
  auto hooks = open_x11_key_hooks({x_.display()});
  ASSERT_TRUE(hooks);
  auto installed = (*hooks)->install(HookOptions{{KeyCode::NumpadEnter}, true});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "NumpadEnter is already grabbed by another program");
}

}  // namespace
}  // namespace velto_platform::hotkeys
