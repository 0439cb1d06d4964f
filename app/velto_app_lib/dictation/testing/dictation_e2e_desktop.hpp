#pragma once
// For the end-to-end dictation test and benchmark only: a private X server, a private
// PulseAudio daemon whose default source hears what is played into its null sink, real key
// presses through XTest, a small X window that pastes from the clipboard on Ctrl+V and keeps
// what it received, and a clipboard manager beside it. Include it last: the X headers' macros
// would break headers after it.
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/testing/private_pulse.hpp"
#include "velto_platform/testing/private_x.hpp"
#include "velto_platform/input/x11_input.hpp"
// The X headers' macros come last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace velto_app_lib::dictation::e2e {

template <class F>
bool wait_for(F&& f, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

// An Xvfb of our own, large enough for the overlay and the test window; DISPLAY points at it
// for the rest of the process.
struct PrivateX : velto_platform::testing::PrivateX {
  PrivateX() : velto_platform::testing::PrivateX("1280x800x24") {}
};

// The private PulseAudio daemon, and speech played into its null sink. Silence plays into the
// sink all the time, with a short buffer: a null sink's monitor delivers nothing while nothing
// plays, and only every second or two behind a stream with a long buffer, so a recording would
// start that much late, where a real microphone delivers at once.
class PrivatePulse : public velto_platform::testing::PrivatePulse {
 public:
  PrivatePulse() {
    if (started()) silence_ = std::thread([this] { play_silence(); });
  }
  ~PrivatePulse() {
    quiet_ = true;
    if (silence_.joinable()) silence_.join();
  }
  // Plays 16 kHz mono audio into the null sink and waits until it has been heard.
  bool play(const std::vector<float>& samples) const { return play_into("velto_null", samples); }
  // The same into another sink (one of add_microphone's).
  bool play_into(const std::string& sink, const std::vector<float>& samples) const {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
    int err = 0;
    pa_simple* s = pa_simple_new(server().c_str(), "velto-test", PA_STREAM_PLAYBACK, sink.c_str(), "speech", &spec,
                                 nullptr, nullptr, &err);
    if (s == nullptr) return false;
    bool ok = pa_simple_write(s, samples.data(), samples.size() * sizeof(float), &err) >= 0;
    ok = ok && pa_simple_drain(s, &err) >= 0;
    pa_simple_free(s);
    return ok;
  }

 private:
  void play_silence() {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 16000, 1};
    // A short buffer: the null sink renders (and its monitor delivers) in blocks as long as its
    // streams' latency, which would be about two seconds by default.
    pa_buffer_attr attr{};
    attr.maxlength = attr.prebuf = attr.minreq = attr.fragsize = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20000, &spec));
    int err = 0;
    pa_simple* s = pa_simple_new(server().c_str(), "velto-test", PA_STREAM_PLAYBACK, "velto_null", "silence", &spec,
                                 nullptr, &attr, &err);
    if (s == nullptr) return;
    // The server takes it at its own pace: each write waits for room.
    const std::vector<float> chunk(320, 0.0f);
    while (!quiet_ && pa_simple_write(s, chunk.data(), chunk.size() * sizeof(float), &err) >= 0) {
    }
    pa_simple_free(s);
  }

  std::atomic<bool> quiet_{false};
  std::thread silence_;
};

// A clipboard manager, as several desktops run one: it holds what the user copied before the
// dictation and reads the clipboard all the time, so it reads each new one long before the
// target has seen its paste keys.
class ClipboardManager {
 public:
  explicit ClipboardManager(const std::string& copied) {
    auto c = velto_platform::input::open_x11_clipboard();
    if (!c || !(*c)->write_text(copied)) return;
    clipboard_ = *c;
    thread_ = std::thread([this] {
      while (!stop_) {
        (void)clipboard_->read_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~ClipboardManager() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool ready() const { return clipboard_ != nullptr; }
  // The clipboard's text now, as its owner serves it.
  std::string current() {
    auto t = clipboard_->read_text();
    return t ? *t : std::string();
  }

 private:
  std::shared_ptr<velto_platform::input::Clipboard> clipboard_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

// Presses (or lets go of) a key through XTest, as a person at the keyboard would.
inline bool key(KeySym sym, bool down) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const ::KeyCode code = XKeysymToKeycode(d, sym);
  const bool ok = code != 0 && XTestFakeKeyEvent(d, code, down ? True : False, CurrentTime) != 0;
  XSync(d, False);
  XCloseDisplay(d);
  return ok;
}

// Presses the keys in order, then lets go of them in reverse.
inline bool tap_chord(std::initializer_list<KeySym> keys) {
  bool ok = true;
  for (auto k : keys) ok = key(k, true) && ok;
  std::vector<KeySym> rev(keys);
  for (auto it = rev.rbegin(); it != rev.rend(); ++it) ok = key(*it, false) && ok;
  return ok;
}

// A text field of ours: it takes the focus, and on Ctrl+V it asks for the clipboard and
// appends the text it receives.
class TextWindow {
 public:
  TextWindow() {
    d_ = XOpenDisplay(nullptr);
    if (!d_) return;
    win_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 10, 10, 300, 80, 0, 0, WhitePixel(d_, DefaultScreen(d_)));
    XSelectInput(d_, win_, KeyPressMask | StructureNotifyMask | FocusChangeMask);
    XStoreName(d_, win_, "velto test field");
    clipboard_ = XInternAtom(d_, "CLIPBOARD", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    prop_ = XInternAtom(d_, "VELTO_PASTE", False);
    XMapRaised(d_, win_);
    XSync(d_, False);
    thread_ = std::thread([this] { loop(); });
    ready_ = wait_for([this] { return focused_.load(); }, std::chrono::seconds(10));
  }
  ~TextWindow() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (d_) XCloseDisplay(d_);
  }
  bool ready() const { return ready_; }
  std::string received() {
    velto_base::sync::LockGuard lock(mu_);
    return text_;
  }
  int pastes() const { return pastes_.load(); }

 private:
  void loop() {
    const int fd = ConnectionNumber(d_);
    while (!stop_) {
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == MapNotify) {
          XSetInputFocus(d_, win_, RevertToParent, CurrentTime);
          XSync(d_, False);
        } else if (ev.type == FocusIn) {
          focused_ = true;
        } else if (ev.type == KeyPress) {
          const KeySym sym = XLookupKeysym(&ev.xkey, 0);
          if ((sym == XK_v || sym == XK_V) && (ev.xkey.state & ControlMask)) {
            XConvertSelection(d_, clipboard_, utf8_, prop_, win_, ev.xkey.time);
            XFlush(d_);
          }
        } else if (ev.type == SelectionNotify && ev.xselection.property != None) {
          Atom type;
          int format;
          unsigned long n = 0, after = 0;
          unsigned char* data = nullptr;
          if (XGetWindowProperty(d_, win_, prop_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &n, &after, &data) ==
                  Success &&
              data) {
            velto_base::sync::LockGuard lock(mu_);
            text_.append(reinterpret_cast<const char*>(data), n);
            XFree(data);
          }
          pastes_.fetch_add(1);
        }
      }
      pollfd p{fd, POLLIN, 0};
      (void)::poll(&p, 1, 20);
    }
  }

  Display* d_ = nullptr;
  Window win_ = 0;
  Atom clipboard_ = 0, utf8_ = 0, prop_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> focused_{false};
  std::atomic<int> pastes_{0};
  bool ready_ = false;
  velto_base::sync::Mutex mu_;
  std::string text_ VELTO_GUARDED_BY(mu_);
};

}  // namespace velto_app_lib::dictation::e2e
