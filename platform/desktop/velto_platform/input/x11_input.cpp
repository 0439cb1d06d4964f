#include "velto_platform/input/x11_input.hpp"

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/input/terminal_paste.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <X11/Xutil.h>
#include <xcb/xcb.h>
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace velto_platform::input {

namespace {

constexpr const char* kUnreadable = "the clipboard holds no content in a readable format";
constexpr std::chrono::milliseconds kConvertWait{1000};

// Selections are numbered by where they sit in the arrays below.
enum class Sel : std::size_t { Clipboard = 0, Primary = 1 };

class X11Clipboard final : public Clipboard {
 public:
  X11Clipboard(Display* d, unsigned long client_mask) : d_(d), client_mask_(client_mask) {
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    selection_[0] = XInternAtom(d_, "CLIPBOARD", False);
    selection_[1] = XA_PRIMARY;
    targets_ = XInternAtom(d_, "TARGETS", False);
    utf8_ = XInternAtom(d_, "UTF8_STRING", False);
    text_ = XInternAtom(d_, "TEXT", False);
    incr_ = XInternAtom(d_, "INCR", False);
    property_ = XInternAtom(d_, "VELTO_CLIPBOARD", False);
    XFlush(d_);
    thread_ = std::thread([this] { loop(); });
  }
  ~X11Clipboard() override {
    stop_ = true;
    thread_.join();
    XDestroyWindow(d_, window_);
    XCloseDisplay(d_);
  }

  std::expected<std::string, std::string> read_text() override { return read_text_of(Sel::Clipboard); }

  std::expected<ClipboardImage, std::string> read_image() override {
    if (server_says_ours(Sel::Clipboard)) {
      velto_base::sync::LockGuard lock(mu_);
      if (const auto* i = std::get_if<ClipboardImage>(&content_[0])) return *i;
      return std::unexpected(std::string(kUnreadable));
    }
    const Atom png = atom("image/png");
    auto bytes = convert(Sel::Clipboard, png);
    if (!bytes) return std::unexpected(bytes.error());
    return ClipboardImage{0, 0, "image/png", std::move(*bytes)};
  }

  std::expected<void, std::string> write_text(std::string_view text) override {
    return own(Sel::Clipboard, std::string(text));
  }
  std::expected<void, std::string> write_image(const ClipboardImage& image) override {
    return own(Sel::Clipboard, image);
  }
  std::expected<std::string, std::string> read_primary_text() override { return read_text_of(Sel::Primary); }
  std::expected<void, std::string> write_primary_text(std::string_view text) override {
    return own(Sel::Primary, std::string(text));
  }

  FocusedPaste watch_focused_paste() override {
    velto_base::sync::LockGuard xl(x_);
    const Window focus = focused_window();
    {
      velto_base::sync::LockGuard lock(mu_);
      watching_ = true;
      fetched_ = false;
      // A program's windows all carry its connection's id bits; its clipboard requests often
      // come from a hidden window of its own, never from the focused one.
      watched_client_ = focus == None ? std::nullopt : std::optional<unsigned long>(focus & ~client_mask_);
    }
    return focus == None ? FocusedPaste{} : paste_of(focus);
  }

  bool wait_until_fetched(std::chrono::milliseconds bound) override {
    velto_base::sync::UniqueLock lock(mu_);
    const bool fetched = fetched_cv_.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(mu_) { return fetched_; });
    watching_ = false;
    return fetched;
  }

 private:
  using Content = std::variant<std::monostate, std::string, ClipboardImage>;
  static std::size_t at(Sel s) { return static_cast<std::size_t>(s); }

  std::expected<std::string, std::string> read_text_of(Sel s) {
    if (server_says_ours(s)) {
      velto_base::sync::LockGuard lock(mu_);
      if (const auto* t = std::get_if<std::string>(&content_[at(s)])) return *t;
      return std::unexpected(std::string(kUnreadable));
    }
    auto bytes = convert(s, utf8_);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }

  // The server's word, not our flag: another program may have taken the selection a moment
  // ago and the notice of it may still be on its way to our event thread.
  bool server_says_ours(Sel s) {
    velto_base::sync::LockGuard xl(x_);
    if (XGetSelectionOwner(d_, selection_[at(s)]) != window_) return false;
    velto_base::sync::LockGuard lock(mu_);
    return owned_[at(s)];
  }

  Atom atom(const std::string& name) {
    velto_base::sync::LockGuard lock(x_);
    return XInternAtom(d_, name.c_str(), False);
  }

  // Called with x_ held. The window that gets typed keys: the focus, or with the focus on the
  // root (or following the pointer) the deepest window under the pointer.
  Window focused_window() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(d_, &focus, &revert);
    const Window root = DefaultRootWindow(d_);
    if (focus != PointerRoot && focus != root) return focus;
    Window w = root;
    for (int depth = 0; depth < 64; ++depth) {
      Window r = None, child = None;
      int rx = 0, ry = 0, wx = 0, wy = 0;
      unsigned int mask = 0;
      if (!XQueryPointer(d_, w, &r, &child, &rx, &ry, &wx, &wy, &mask) || child == None) break;
      w = child;
    }
    return w == root ? None : w;
  }

  // Called with x_ held. The class of the focused window or of the nearest ancestor that has one
  // (the focus may sit on a child of the program's top-level window).
  FocusedPaste paste_of(Window w) {
    const Window root = DefaultRootWindow(d_);
    for (int depth = 0; depth < 64 && w != None && w != root; ++depth) {
      XClassHint hint{nullptr, nullptr};
      if (XGetClassHint(d_, w, &hint)) {
        const std::string instance = hint.res_name ? hint.res_name : "";
        const std::string klass = hint.res_class ? hint.res_class : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return paste_for_window_class(instance, klass);
      }
      Window r = None, parent = None;
      Window* children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(d_, w, &r, &parent, &children, &n)) break;
      if (children) XFree(children);
      w = parent;
    }
    return {};
  }

  [[nodiscard]] std::expected<void, std::string> own(Sel s, Content c) {
    const Atom selection = selection_[at(s)];
    {
      velto_base::sync::LockGuard lock(mu_);
      content_[at(s)] = std::move(c);
      owned_[at(s)] = true;
    }
    velto_base::sync::LockGuard lock(x_);
    XSetSelectionOwner(d_, selection, window_, CurrentTime);
    XSync(d_, False);
    if (XGetSelectionOwner(d_, selection) != window_) {
      velto_base::sync::LockGuard l2(mu_);
      owned_[at(s)] = false;
      return std::unexpected(std::string(s == Sel::Clipboard ? "the X server did not give this program the clipboard"
                                                             : "the X server did not give this program the primary "
                                                               "selection"));
    }
    return {};
  }

  // Asks the selection's owner for `target` and waits for the answer.
  [[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> convert(Sel s, Atom target) {
    const Atom selection = selection_[at(s)];
    {
      velto_base::sync::LockGuard lock(mu_);
      pending_.reset();
      failed_convert_ = false;
      waiting_ = true;
      awaited_ = target;
      awaited_selection_ = selection;
    }
    bool no_owner = false;
    {
      // The event thread takes x_ before mu_; so does every other path.
      velto_base::sync::LockGuard xl(x_);
      if (XGetSelectionOwner(d_, selection) == None) {
        no_owner = true;
      } else {
        XDeleteProperty(d_, window_, property_);
        XConvertSelection(d_, selection, target, property_, window_, CurrentTime);
        XFlush(d_);
      }
    }
    velto_base::sync::UniqueLock lock(mu_);
    const bool answered =
        !no_owner && converted_cv_.wait_for(lock.native(), kConvertWait, [&]() VELTO_REQUIRES(mu_) { return pending_.has_value() || failed_convert_; });
    waiting_ = false;
    if (no_owner || (answered && failed_convert_)) return std::unexpected(std::string(kUnreadable));
    if (!answered) return std::unexpected(std::string("the clipboard's owner did not answer in time"));
    auto out = std::move(*pending_);
    pending_.reset();
    return out;
  }

  void loop() {
    const int fd = ConnectionNumber(d_);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 50);
      velto_base::sync::LockGuard xl(x_);
      while (XPending(d_) > 0) {
        XEvent ev;
        XNextEvent(d_, &ev);
        if (ev.type == SelectionRequest) serve(ev.xselectionrequest);
        if (ev.type == SelectionClear) lost(ev.xselectionclear.selection);
        if (ev.type == SelectionNotify) answered(ev.xselection);
      }
    }
  }

  // Called with x_ held. A notice that we lost a selection can arrive after we have taken it
  // back (it was queued before our new claim); only the server knows who owns it now.
  void lost(Atom selection) {
    for (std::size_t i = 0; i < 2; ++i) {
      if (selection != selection_[i] || XGetSelectionOwner(d_, selection) == window_) continue;
      velto_base::sync::LockGuard lock(mu_);
      owned_[i] = false;
      content_[i] = std::monostate{};
    }
  }

  // Called with x_ held.
  void answered(const XSelectionEvent& ev) {
    {
      // An answer to an earlier request that timed out is not the answer to this one.
      velto_base::sync::LockGuard lock(mu_);
      if (!waiting_ || ev.selection != awaited_selection_ || ev.target != awaited_) return;
    }
    std::vector<std::uint8_t> bytes;
    bool ok = false;
    if (ev.property != None) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d_, window_, property_, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items, &after,
                             &data) == Success &&
          type != incr_ && data != nullptr) {
        const std::size_t unit = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
        bytes.assign(data, data + items * unit);
        ok = true;
      }
      if (data) XFree(data);
    }
    velto_base::sync::LockGuard lock(mu_);
    if (!waiting_) return;
    if (ok) {
      pending_ = std::move(bytes);
    } else {
      failed_convert_ = true;
    }
    converted_cv_.notify_all();
  }

  // Called with x_ held.
  void serve(const XSelectionRequestEvent& req) {
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = req.display;
    reply.requestor = req.requestor;
    reply.selection = req.selection;
    reply.target = req.target;
    reply.time = req.time;
    reply.property = None;
    const Atom property = req.property == None ? req.target : req.property;
    Content content;
    {
      velto_base::sync::LockGuard lock(mu_);
      for (std::size_t i = 0; i < 2; ++i) {
        if (req.selection == selection_[i] && owned_[i]) content = content_[i];
      }
    }
    bool fetched = false;
    if (const auto* text = std::get_if<std::string>(&content)) {
      if (req.target == targets_) {
        Atom list[] = {targets_, utf8_, XA_STRING, text_};
        XChangeProperty(d_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 4);
        reply.property = property;
      } else if (req.target == utf8_ || req.target == XA_STRING || req.target == text_) {
        XChangeProperty(d_, req.requestor, property, req.target == utf8_ ? utf8_ : XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
        reply.property = property;
        fetched = true;
      }
    } else if (const auto* image = std::get_if<ClipboardImage>(&content)) {
      const Atom format = XInternAtom(d_, image->format.c_str(), False);
      if (req.target == targets_) {
        Atom list[] = {targets_, format};
        XChangeProperty(d_, req.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(list), 2);
        reply.property = property;
      } else if (req.target == format) {
        XChangeProperty(d_, req.requestor, property, format, 8, PropModeReplace, image->bytes.data(),
                        static_cast<int>(image->bytes.size()));
        reply.property = property;
        fetched = true;
      }
    }
    XSendEvent(d_, req.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    XFlush(d_);
    if (fetched) {
      velto_base::sync::LockGuard lock(mu_);
      // Only the watched program's fetch counts: a clipboard manager reads every new content
      // at once, before the target has even seen its paste keys.
      if (watching_ && watched_client_ && (req.requestor & ~client_mask_) == *watched_client_) {
        fetched_ = true;
        fetched_cv_.notify_all();
      }
    }
  }

  Display* d_;
  // The bits of a resource id that its program chooses; the others are the same for all of that
  // program's windows and tell programs apart.
  const unsigned long client_mask_;
  Window window_;
  Atom selection_[2];
  Atom targets_, utf8_, text_, incr_, property_;
  velto_base::sync::Mutex x_;  // guards every Xlib call on d_
  velto_base::sync::Mutex mu_;
  Content content_[2] VELTO_GUARDED_BY(mu_);
  bool owned_[2] VELTO_GUARDED_BY(mu_) = {false, false};
  bool watching_ VELTO_GUARDED_BY(mu_) = false;
  std::optional<unsigned long> watched_client_ VELTO_GUARDED_BY(mu_);
  bool fetched_ VELTO_GUARDED_BY(mu_) = false;
  bool waiting_ VELTO_GUARDED_BY(mu_) = false;
  bool failed_convert_ VELTO_GUARDED_BY(mu_) = false;
  Atom awaited_ VELTO_GUARDED_BY(mu_) = None;
  Atom awaited_selection_ VELTO_GUARDED_BY(mu_) = None;
  std::optional<std::vector<std::uint8_t>> pending_ VELTO_GUARDED_BY(mu_);
  std::condition_variable fetched_cv_;
  std::condition_variable converted_cv_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class X11Keyboard final : public Keyboard {
 public:
  explicit X11Keyboard(Display* d) : d_(d) {}
  ~X11Keyboard() override { XCloseDisplay(d_); }
  std::expected<void, std::string> press(Key key) override { return send(key, True); }
  std::expected<void, std::string> release(Key key) override { return send(key, False); }

 private:
  [[nodiscard]] std::expected<void, std::string> send(Key key, Bool down) {
    velto_base::sync::LockGuard lock(mu_);
    KeySym sym = XK_v;
    switch (key) {
      case Key::Control: sym = XK_Control_L; break;
      case Key::Shift: sym = XK_Shift_L; break;
      case Key::V: sym = XK_v; break;
      case Key::Enter: sym = XK_Return; break;
      case Key::Insert: sym = XK_Insert; break;
    }
    const KeyCode code = XKeysymToKeycode(d_, sym);
    if (code == 0) return std::unexpected(std::string("the keyboard map has no key for this symbol"));
    if (!XTestFakeKeyEvent(d_, code, down, CurrentTime)) {
      return std::unexpected(std::string("the X server refused the simulated key"));
    }
    XFlush(d_);
    return {};
  }
  Display* d_;
  velto_base::sync::Mutex mu_;  // guards d_
};

std::expected<Display*, std::string> connect() {
  static std::once_flag once;
  std::call_once(once, [] { XInitThreads(); });
  Display* d = XOpenDisplay(nullptr);
  if (!d) return std::unexpected(std::string("could not connect to the X display"));
  return d;
}

// The server hands every connection the same mask with its block of resource ids; Xlib keeps it
// private, so a short connection of XCB's reads it from the set-up.
std::expected<unsigned long, std::string> resource_id_mask() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return std::unexpected(std::string("could not connect to the X display"));
  }
  const unsigned long mask = xcb_get_setup(c)->resource_id_mask;
  xcb_disconnect(c);
  return mask;
}

}  // namespace

bool x11_display_answers() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return false;
  auto d = connect();
  if (!d) return false;
  XCloseDisplay(*d);
  return true;
}

std::expected<std::shared_ptr<Clipboard>, std::string> open_x11_clipboard() {
  // Ours first: a server whose last client leaves starts afresh and refuses connections meanwhile.
  auto d = connect();
  if (!d) return std::unexpected(d.error());
  auto mask = resource_id_mask();
  if (!mask) {
    XCloseDisplay(*d);
    return std::unexpected(mask.error());
  }
  return std::make_shared<X11Clipboard>(*d, *mask);
}

std::expected<std::shared_ptr<Keyboard>, std::string> open_x11_keyboard() {
  auto d = connect();
  if (!d) return std::unexpected(d.error());
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(*d, &event, &error, &major, &minor)) {
    XCloseDisplay(*d);
    return std::unexpected(std::string("the X server has no XTest extension"));
  }
  return std::make_shared<X11Keyboard>(*d);
}

}  // namespace velto_platform::input
