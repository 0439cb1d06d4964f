/*
 * Types keys and holds the clipboard on Wayland, each over a connection of its own. Opening either
 * one lists the compositor's globals first, checks that the needed ones are there, binds them and
 * hands the connection to the object that closes it at its end. The keyboard sends its requests
 * straight from the caller's thread under a lock. The clipboard has a worker that alone reads
 * events once it has started; callers send requests and then wait on a condition variable for what
 * the worker's handlers record under the shared mutex. For a paste, watch_focused_paste() comes
 * before the keys and wait_until_fetched() after them.
 */
#include "velto_platform/input/wayland_input.hpp"

#include <fcntl.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_platform/input/kwin_active_window.hpp"
#include "velto_platform/input/terminal_paste.hpp"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"

namespace velto_platform::input {

// These are evdev codes, the numbers the virtual keyboard's key request takes; the keymap turns
// them into characters.
std::uint32_t CodeKeyboard::code_of(Key key) {
  switch (key) {
    case Key::Control: return KEY_LEFTCTRL;
    case Key::Shift: return KEY_LEFTSHIFT;
    case Key::V: return KEY_V;
    case Key::Enter: return KEY_ENTER;
    case Key::Insert: return KEY_INSERT;
  }
  return KEY_V;
}

// The internals' names are the folder's (its files compile in one batch): they live apart.
namespace {
namespace wl {

constexpr const char* kNoCompositor = "could not connect to the Wayland compositor";
// Bounds the wait for a sync and the wait for a pipe separately, so reading another program's
// clipboard can take up to about two seconds.
constexpr std::chrono::milliseconds kReadWait{1000};
// How long a run of fetches of one clipboard may pause and still be one run.
constexpr std::chrono::milliseconds kFetchesEnd{250};

// Filled by the registry's listener during the round trip in connect(). The numeric name is needed
// to bind a global, the version to choose how much of it to bind.
struct Globals {
  WaylandGlobals found;
  std::vector<std::pair<std::uint32_t, std::string>> names;  // registry name, interface
};

void on_global(void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
  auto* g = static_cast<Globals*>(data);
  g->found.offered[interface] = version;
  g->names.emplace_back(name, interface);
}
// Nothing to do: the registry is read once and destroyed after the binds, so a global that goes
// later is not followed here.
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

std::optional<std::uint32_t> name_of(const Globals& g, std::string_view interface) {
  for (const auto& [name, i] : g.names) {
    if (i == interface) return name;
  }
  return std::nullopt;
}

// Binds at the lower of what the code handles and what the compositor offers: with most 2 and an
// offer of 3 it binds 2, with an offer of 1 it binds 1. A version above the offer is a protocol
// error, and one above `most` could bring events the listeners have no handler for. Gives null
// when the interface was not announced.
template <class T>
T* bind(wl_registry* r, const Globals& g, const wl_interface* interface, std::uint32_t most) {
  const auto name = name_of(g, interface->name);
  if (!name) return nullptr;
  const std::uint32_t version = std::min(most, g.found.offered.at(interface->name));
  return static_cast<T*>(wl_registry_bind(r, *name, interface, version));
}

std::uint32_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint32_t>(ts.tv_sec * 1000 + ts.tv_nsec / 1000000);
}

// The keymap of the keyboard the user set up (XKB_DEFAULT_* or the evdev rules' defaults).
struct Keymap {
  // Owned by whoever holds the struct last: the WaylandKeyboard closes it, or
  // open_wayland_keyboard() when opening fails.
  int fd = -1;
  std::uint32_t size = 0;
  // Bit masks, not indices, ready to be joined into the modifiers request.
  std::uint32_t ctrl = 0, shift = 0;
};

std::expected<Keymap, std::string> make_keymap() {
  xkb_context* ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!ctx) return std::unexpected(std::string("could not make a keyboard map"));
  // Null names make xkbcommon take the rules, model, layout and options from the environment or
  // its built-in defaults.
  xkb_keymap* keymap = xkb_keymap_new_from_names(ctx, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
  xkb_context_unref(ctx);
  if (!keymap) return std::unexpected(std::string("could not make a keyboard map"));
  char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
  Keymap out;
  // The request wants a mask while xkbcommon gives an index: index 0 for Shift becomes 1, index 2
  // for Control becomes 4. The indices must be read before the keymap is released.
  out.ctrl = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_CTRL);
  out.shift = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);
  xkb_keymap_unref(keymap);
  if (!text) return std::unexpected(std::string("could not make a keyboard map"));
  // The terminating zero is part of the size, as the text format is handed over as a
  // zero-terminated string.
  const std::size_t size = std::strlen(text) + 1;
  const int fd = ::memfd_create("velto-keymap", MFD_CLOEXEC);
  bool ok = fd >= 0;
  // A write may take only part of the text, so it goes on from `done` until all is in. An error or
  // a write of nothing ends the loop with ok false.
  for (std::size_t done = 0; ok && done < size;) {
    const ssize_t n = ::write(fd, text + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  std::free(text);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return std::unexpected(std::string("could not hand the keyboard map to the compositor"));
  }
  out.fd = fd;
  out.size = static_cast<std::uint32_t>(size);
  return out;
}

// Owns the connection, every object passed to it and the keymap's file. Its modifier state starts
// at zero, which is what open_wayland_keyboard() leaves the compositor with.
class WaylandKeyboard final : public CodeKeyboard {
 public:
  WaylandKeyboard(wl_display* d, wl_seat* seat, zwp_virtual_keyboard_manager_v1* m, zwp_virtual_keyboard_v1* k,
                  Keymap map)
      : d_(d), seat_(seat), manager_(m), keyboard_(k), map_(map) {}
  // Objects go before the connection they live on. The round trip lets the compositor handle the
  // destroy requests before the connection closes.
  ~WaylandKeyboard() override {
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    zwp_virtual_keyboard_manager_v1_destroy(manager_);
    wl_seat_destroy(seat_);
    wl_display_roundtrip(d_);
    wl_display_disconnect(d_);
    ::close(map_.fd);
  }

  std::expected<void, std::string> key_code(std::uint32_t code, bool down) override {
    // Held over both requests, so that a key and the modifier state that belongs to it are not
    // split by another thread's key.
    velto_base::sync::LockGuard lock(mu_);
    zwp_virtual_keyboard_v1_key(keyboard_, now_ms(), code,
                                down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The compositor takes the modifiers' state from us, not from the keys.
    std::uint32_t bit = 0;
    // Left and right keys share one bit. With Shift 1 and Control 4, pressing Control sends 4,
    // then pressing Shift sends 5; V changes nothing and sends no modifiers, and releasing Shift
    // goes back to 4.
    if (code == KEY_LEFTCTRL || code == KEY_RIGHTCTRL) bit = map_.ctrl;
    if (code == KEY_LEFTSHIFT || code == KEY_RIGHTSHIFT) bit = map_.shift;
    if (bit != 0) {
      mods_ = down ? (mods_ | bit) : (mods_ & ~bit);
      zwp_virtual_keyboard_v1_modifiers(keyboard_, mods_, 0, 0, 0);
    }
    // The requests above only fill a buffer; the flush sends them. A connection that has failed
    // shows up here, as the requests themselves return nothing.
    if (wl_display_flush(d_) < 0 || wl_display_get_error(d_) != 0) {
      return std::unexpected(std::string("the Wayland compositor closed the virtual keyboard"));
    }
    return {};
  }

 private:
  wl_display* d_;
  wl_seat* seat_;
  zwp_virtual_keyboard_manager_v1* manager_;
  zwp_virtual_keyboard_v1* keyboard_;
  Keymap map_;
  velto_base::sync::Mutex mu_;  // guards the requests on keyboard_ and mods_
  std::uint32_t mods_ VELTO_GUARDED_BY(mu_) = 0;
};

// --- The clipboard -------------------------------------------------------------------------

constexpr const char* kUnreadable = "the clipboard holds no content in a readable format";
// In order of preference for reading, UTF-8 first. When we own the selection, all of these are
// offered for the same text.
const std::vector<std::string> kTextTypes{"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING", "TEXT"};

// The values index current_, sources_ and content_, and selected() finds the other selection by
// flipping the lowest bit, so they must stay 0 and 1.
enum class Sel : std::size_t { Clipboard = 0, Primary = 1 };
using Content = std::variant<std::monostate, std::string, ClipboardImage>;

// The compositor sends a window's properties one by one and then a done event. The pending fields
// collect them and on_done() copies them over, so a reader never sees half of a change.
struct Toplevel {
  std::string app_id, pending_app_id;
  bool activated = false, pending_activated = false;
};

// Two sides meet here under mu_: offers_ and current_ describe what other programs or we have put
// up, sources_ and content_ what we put up ourselves. A source that is not null means that we own
// that selection.
class WaylandClipboard final : public Clipboard {
 public:
  // Takes over the connection and the registry. The caller must have checked that the seat and the
  // data control manager are offered, since both are used without a test for null.
  WaylandClipboard(wl_display* d, wl_registry* r, const Globals& g, std::shared_ptr<ActiveWindow> active)
      : d_(d), active_(std::move(active)) {
    seat_ = bind<wl_seat>(r, g, &wl_seat_interface, 1);
    manager_ = bind<zwlr_data_control_manager_v1>(r, g, &zwlr_data_control_manager_v1_interface, 2);
    // The primary selection came with version 2 of the data control protocol.
    primary_ = g.found.offered.at(zwlr_data_control_manager_v1_interface.name) >= 2;
    device_ = zwlr_data_control_manager_v1_get_data_device(manager_, seat_);
    zwlr_data_control_device_v1_add_listener(device_, &kDeviceListener, this);
    // Null where the compositor does not offer it; the focused window is then asked of active_
    // alone.
    toplevels_ = bind<zwlr_foreign_toplevel_manager_v1>(r, g, &zwlr_foreign_toplevel_manager_v1_interface, 3);
    if (toplevels_) zwlr_foreign_toplevel_manager_v1_add_listener(toplevels_, &kToplevelsListener, this);
    wl_registry_destroy(r);
    // The first selections and toplevels arrive before anything is asked of us.
    wl_display_roundtrip(d_);
    // Both round trips run the handlers on this thread, which is why they come before the worker
    // starts: afterwards the worker alone reads the connection.
    wl_display_roundtrip(d_);
    if (auto w = velto_base::thread::Worker<>::spawn("velto-wl-clipboard",
                                                     [this](velto_base::thread::WorkerControl& c) { loop(c); })) {
      worker_ = std::move(*w);
    }
  }
  ~WaylandClipboard() override {
    // The worker may sit in poll() without a time limit, so it is woken first. The loop never
    // reads the counter, so it stays readable and the wake-up also counts if the worker has not
    // reached poll() yet.
    if (wake_ >= 0) {
      const std::uint64_t one = 1;
      (void)!::write(wake_, &one, sizeof one);
    }
    worker_.stop();
    // Only after the worker has stopped, because its loop polls this descriptor.
    if (wake_ >= 0) ::close(wake_);
    {
      velto_base::sync::LockGuard lock(mu_);
      for (auto& s : sources_) {
        if (s) zwlr_data_control_source_v1_destroy(s);
      }
      for (auto& [offer, _] : offers_) zwlr_data_control_offer_v1_destroy(offer);
      for (auto& [handle, _] : handles_) zwlr_foreign_toplevel_handle_v1_destroy(handle);
    }
    zwlr_data_control_device_v1_destroy(device_);
    zwlr_data_control_manager_v1_destroy(manager_);
    if (toplevels_) zwlr_foreign_toplevel_manager_v1_destroy(toplevels_);
    wl_seat_destroy(seat_);
    wl_display_flush(d_);
    wl_display_disconnect(d_);
  }

  bool follows_focus() const { return toplevels_ != nullptr; }

  std::expected<std::string, std::string> read_text() override { return read_text_of(Sel::Clipboard); }
  std::expected<ClipboardImage, std::string> read_image() override {
    // What we put up ourselves is answered from memory, without a pipe. Text of ours is an error
    // here and not an empty image.
    if (auto ours = our_content(Sel::Clipboard)) {
      if (const auto* i = std::get_if<ClipboardImage>(&*ours)) return *i;
      return std::unexpected(std::string(kUnreadable));
    }
    std::string type;
    {
      velto_base::sync::LockGuard lock(mu_);
      for (const auto& t : types_of(Sel::Clipboard)) {
        // PNG wins wherever it stands, otherwise the first image type does: of image/jpeg,
        // image/png, image/webp the loop takes jpeg, replaces it with png and passes over webp.
        if (t == "image/png") type = t;
        if (type.empty() && t.starts_with("image/")) type = t;
      }
    }
    if (type.empty()) return std::unexpected(std::string(kUnreadable));
    auto bytes = receive(Sel::Clipboard, type);
    if (!bytes) return std::unexpected(bytes.error());
    // The leading two fields stay 0, as the bytes are passed on without being decoded.
    return ClipboardImage{0, 0, type, std::move(*bytes)};
  }
  std::expected<void, std::string> write_text(std::string_view text) override {
    return own(Sel::Clipboard, std::string(text));
  }
  std::expected<void, std::string> write_image(const ClipboardImage& image) override { return own(Sel::Clipboard, image); }
  std::expected<std::string, std::string> read_primary_text() override {
    if (!primary_) return std::unexpected(std::string("the compositor offers no primary selection"));
    return read_text_of(Sel::Primary);
  }
  std::expected<void, std::string> write_primary_text(std::string_view text) override {
    // Refused before anything is sent: a version 1 device does not know the request, and a
    // protocol error would end the whole connection.
    if (!primary_) return std::unexpected(std::string("the compositor offers no primary selection"));
    return own(Sel::Primary, std::string(text));
  }

  FocusedPaste watch_focused_paste() override {
    velto_base::sync::LockGuard lock(mu_);
    // Counting starts here, so this must come before the paste keys go out. A fetch before it
    // would otherwise be taken for the target's.
    watching_ = true;
    fetches_ = 0;
    // The compositor's own list of windows comes first, then active_ if there is one. With no
    // answer from either, the default stands. Wayland has a single app id, so it serves as both
    // instance and class.
    for (const auto& [_, t] : handles_) {
      if (t.activated) return paste_for_window_class(t.app_id, t.app_id);
    }
    if (active_) {
      // Asked while mu_ is held, so app_id() must not call back into this clipboard.
      if (auto id = active_->app_id()) return paste_for_window_class(*id, *id);
    }
    return {};
  }

  bool wait_until_fetched(std::chrono::milliseconds bound) override {
    const auto end = std::chrono::steady_clock::now() + bound;
    velto_base::sync::UniqueLock lock(mu_);
    // The predicate also sees a fetch that came between the keys and this call, so such a fetch is
    // not missed.
    const bool fetched = cv_.wait_until(lock.native(), end, [&]() VELTO_REQUIRES(mu_) { return fetches_ > 0; });
    // Data control does not say who fetched. GTK reads a new clipboard ahead as soon as it is
    // offered, and reads it again for the paste a moment later: the paste's fetch is the last
    // of a run, so the run is let end before the clipboard changes again.
    for (std::uint64_t seen = fetches_; fetched;) {
      // With a bound of 1000 ms and fetches at 40 and 120 ms, the quiet time first runs to 290 ms,
      // then to 370 ms, where the wait ends with true. After a fetch at 900 ms it ends at 1000 ms,
      // as the bound is never passed.
      const auto quiet = std::min(end, std::chrono::steady_clock::now() + kFetchesEnd);
      if (!cv_.wait_until(lock.native(), quiet, [&]() VELTO_REQUIRES(mu_) { return fetches_ != seen; })) break;
      seen = fetches_;
    }
    watching_ = false;
    return fetched;
  }

 private:
  static std::size_t at(Sel s) { return static_cast<std::size_t>(s); }

  // Follows libwayland's reading protocol: events already queued are handled before prepare_read
  // succeeds, and each success is followed by exactly one read_events or cancel_read. A path that
  // leaves out both would block later readers.
  void loop(velto_base::thread::WorkerControl& c) {
    const int fd = wl_display_get_fd(d_);
    while (!c.stop_requested()) {
      while (wl_display_prepare_read(d_) != 0) wl_display_dispatch_pending(d_);
      // Requests must leave before the poll, or the compositor could be waiting for them while we
      // wait for its answer.
      wl_display_flush(d_);
      // The compositor's events, or the end's wake-up; without that wake-up, a look every 50 ms.
      pollfd p[2]{{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      // With the eventfd, poll waits without limit for either descriptor. Without it only the
      // first entry is passed, and the timeout of 50 ms lets the loop look at stop_requested().
      const int ready = ::poll(p, wake_ >= 0 ? 2 : 1, wake_ >= 0 ? -1 : 50);
      if (ready > 0 && (p[1].revents & POLLIN)) {
        wl_display_cancel_read(d_);
        break;
      }
      if (ready > 0 && (p[0].revents & POLLIN)) {
        if (wl_display_read_events(d_) < 0) break;
      } else {
        wl_display_cancel_read(d_);
        // Data that is still readable is taken first; a hang-up ends the loop only once no input
        // is reported with it.
        if (ready > 0 && (p[0].revents & (POLLHUP | POLLERR))) break;
      }
      // The event handlers run inside this call, on the worker and with mu_ free, as they take it
      // themselves.
      if (wl_display_dispatch_pending(d_) < 0) break;
    }
    velto_base::sync::LockGuard lock(mu_);
    // Whatever ended the loop, no answer will be read any more. Those waiting in sync() are woken
    // so that they fail now and not at their time limit.
    broken_ = true;
    cv_.notify_all();
  }

  // Waits until the compositor has answered everything sent before: a selection another program
  // took a moment ago is then known here.
  bool sync() {
    // The compositor answers syncs in the order they were sent, so a count tells them apart and
    // a late answer only counts.
    static const wl_callback_listener listener{[](void* data, wl_callback* c, std::uint32_t) {
      auto* self = static_cast<WaylandClipboard*>(data);
      wl_callback_destroy(c);
      velto_base::sync::LockGuard lock(self->mu_);
      ++self->syncs_answered_;
      self->cv_.notify_all();
    }};
    // Numbered and sent under one lock, so that the numbers follow the order the syncs go out.
    velto_base::sync::UniqueLock lock(mu_);
    // If syncs 7 and 8 are under way, the answer that brings the count to 7 releases only the
    // first caller. If 7 has given up by then, its late answer still counts, and 8 goes on waiting
    // for its own.
    const std::uint64_t mine = ++syncs_sent_;
    wl_callback_add_listener(wl_display_sync(d_), &listener, this);
    wl_display_flush(d_);
    // The worker must be free to run the handler, so this is never to be called from a handler or
    // with mu_ held. A broken connection ends the wait early but still gives false.
    return cv_.wait_until(lock.native(), std::chrono::steady_clock::now() + kReadWait,
                          [&]() VELTO_REQUIRES(mu_) { return syncs_answered_ >= mine || broken_; }) &&
           syncs_answered_ >= mine;
  }

  // None means that another program, or nobody, holds the selection. When the sync gets no answer,
  // the last known state decides. The content is returned as a copy, so the caller needs no lock.
  std::optional<Content> our_content(Sel s) {
    (void)sync();
    velto_base::sync::LockGuard lock(mu_);
    if (!sources_[at(s)]) return std::nullopt;
    return content_[at(s)];
  }

  std::vector<std::string> types_of(Sel s) VELTO_REQUIRES(mu_) {
    // With nothing selected the key is null, which is never in offers_, so the list is empty and
    // the readers report unreadable content.
    auto it = offers_.find(current_[at(s)]);
    return it == offers_.end() ? std::vector<std::string>{} : it->second;
  }

  std::expected<std::string, std::string> read_text_of(Sel s) {
    if (auto ours = our_content(s)) {
      if (const auto* t = std::get_if<std::string>(&*ours)) return *t;
      return std::unexpected(std::string(kUnreadable));
    }
    std::string type;
    {
      velto_base::sync::LockGuard lock(mu_);
      const auto types = types_of(s);
      // Our order decides, not the owner's: an offer of TEXT, then UTF8_STRING is read as
      // UTF8_STRING.
      for (const auto& t : kTextTypes) {
        if (std::find(types.begin(), types.end(), t) != types.end()) {
          type = t;
          break;
        }
      }
    }
    if (type.empty()) return std::unexpected(std::string(kUnreadable));
    auto bytes = receive(s, type);
    if (!bytes) return std::unexpected(bytes.error());
    return std::string(bytes->begin(), bytes->end());
  }

  // Asks the owner, through the compositor, to write the content into a pipe, and reads until the
  // owner closes its end. Success means that end was seen; it may still be zero bytes.
  std::expected<std::vector<std::uint8_t>, std::string> receive(Sel s, const std::string& type) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(std::string("could not open a pipe for the clipboard"));
    {
      velto_base::sync::LockGuard lock(mu_);
      // The lock was let go after the type was chosen, so the selection may have been emptied
      // since.
      if (!current_[at(s)]) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::unexpected(std::string(kUnreadable));
      }
      zwlr_data_control_offer_v1_receive(current_[at(s)], type.c_str(), fds[1]);
    }
    // The owner learns of the request only when it is sent. Our own write end is closed right
    // after, because while it stays open the read never sees the end of the data.
    wl_display_flush(d_);
    ::close(fds[1]);
    std::vector<std::uint8_t> out;
    const auto end = std::chrono::steady_clock::now() + kReadWait;
    bool complete = false;
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fds[0], POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // Less than a millisecond left is rounded down to 0, and a negative timeout would wait
      // without limit, so at least 1 ms is passed. A timeout or an interrupted poll goes back to
      // the loop's test of the deadline.
      if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
      std::uint8_t buf[65536];
      const ssize_t n = ::read(fds[0], buf, sizeof buf);
      if (n == 0) {
        complete = true;
        break;
      }
      if (n < 0) break;
      out.insert(out.end(), buf, buf + n);
    }
    ::close(fds[0]);
    // A part of the content is dropped, never returned as if it were whole.
    if (!complete) return std::unexpected(std::string("the clipboard's owner did not answer in time"));
    return out;
  }

  // Takes a selection in three steps: make a source and offer its types, record and set it under
  // the lock, then sync to learn whether the compositor let us keep it.
  std::expected<void, std::string> own(Sel s, Content c) {
    std::vector<std::string> types;
    if (const auto* i = std::get_if<ClipboardImage>(&c)) {
      // An image is offered only in the format it already has; nothing is converted.
      types.push_back(i->format);
    } else {
      types = kTextTypes;
    }
    zwlr_data_control_source_v1* source = zwlr_data_control_manager_v1_create_data_source(manager_);
    for (const auto& t : types) zwlr_data_control_source_v1_offer(source, t.c_str());
    {
      velto_base::sync::LockGuard lock(mu_);
      // No handler would answer for this source any more, so it is destroyed at once and the
      // selection is left as it was.
      if (broken_) {
        zwlr_data_control_source_v1_destroy(source);
        return std::unexpected(std::string("the Wayland compositor ended Velto's clipboard control"));
      }
      // The source we replace hears that it was cancelled and goes then.
      zwlr_data_control_source_v1_add_listener(source, &kSourceListener, this);
      // Recorded before the request goes out, and under the lock, so that a fetch or a cancel for
      // this source finds its slot filled.
      sources_[at(s)] = source;
      content_[at(s)] = std::move(c);
      if (s == Sel::Clipboard) {
        zwlr_data_control_device_v1_set_selection(device_, source);
      } else {
        zwlr_data_control_device_v1_set_primary_selection(device_, source);
      }
    }
    wl_display_flush(d_);
    // A refusal comes as a cancel event for the source. Once the sync is answered, an earlier
    // cancel has been handled and has emptied the slot.
    if (!sync()) return std::unexpected(std::string("the Wayland compositor did not answer"));
    velto_base::sync::LockGuard lock(mu_);
    // Also true when another program, or another call of ours, took the selection in the meantime.
    if (sources_[at(s)] != source) {
      return std::unexpected(std::string(s == Sel::Clipboard ? "the compositor did not give this program the clipboard"
                                                             : "the compositor did not give this program the primary "
                                                               "selection"));
    }
    return {};
  }

  // --- Event handlers, on the worker -------------------------------------------------------

  static void on_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    // Makes an empty list that on_offer_type() fills. The selection event comes after the types
    // and names the offer that now counts.
    self->offers_[offer];
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, self);
  }
  static void on_offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    self->offers_[offer].emplace_back(type);
  }
  void selected(Sel s, zwlr_data_control_offer_v1* offer) {
    velto_base::sync::LockGuard lock(mu_);
    auto& current = current_[at(s)];
    // Clipboard 0 flips to 1 and Primary 1 flips to 0. The other selection is looked at because an
    // offer still in use there must not be destroyed.
    const auto other = current_[at(s) ^ 1];
    if (current && current != offer && current != other) {
      zwlr_data_control_offer_v1_destroy(current);
      offers_.erase(current);
    }
    // Null when the selection is now empty; reads then find no types.
    current = offer;
  }
  static void on_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<WaylandClipboard*>(data)->selected(Sel::Clipboard, offer);
  }
  static void on_primary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    static_cast<WaylandClipboard*>(data)->selected(Sel::Primary, offer);
  }
  static void on_finished(void* data, zwlr_data_control_device_v1*) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    // The device is of no use after this event, so own() refuses new content from here on.
    self->broken_ = true;
  }

  static void on_send(void* data, zwlr_data_control_source_v1* source, const char* type, std::int32_t fd) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // Copied under the lock, so that the content can be replaced while a slow reader still takes
    // the old bytes.
    std::vector<std::uint8_t> bytes;
    {
      velto_base::sync::LockGuard lock(self->mu_);
      for (std::size_t i = 0; i < 2; ++i) {
        // A source that has already been replaced matches no slot. Its reader gets no bytes, only
        // the end of the pipe.
        if (self->sources_[i] != source) continue;
        // Text goes out as the same bytes whichever of the offered types was asked for, while an
        // image needs the exact format.
        if (const auto* t = std::get_if<std::string>(&self->content_[i])) bytes.assign(t->begin(), t->end());
        if (const auto* img = std::get_if<ClipboardImage>(&self->content_[i]); img && img->format == type) {
          bytes = img->bytes;
        }
        // A clipboard manager fetches every new content at once; what comes after the paste
        // keys is the target's.
        if (i == at(Sel::Clipboard) && self->watching_) {
          // Counted when the content is asked for, before any of it is written. Fetches of the
          // primary selection are not counted.
          ++self->fetches_;
          self->cv_.notify_all();
        }
      }
    }
    // A slow reader must not hold up the connection.
    std::thread([fd, bytes = std::move(bytes)] {
      // A reader that closes its end early gives this thread an error, not the program SIGPIPE:
      // the signal, blocked here, waits on this thread and goes with it.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // The thread owns the descriptor and its copy of the bytes and touches nothing of the
      // clipboard, so it may outlive it. A pipe takes large content in pieces, hence the loop.
      for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        // The reader has gone or the write failed; the rest is dropped and the descriptor closed.
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      ::close(fd);
    }).detach();
  }
  static void on_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    for (std::size_t i = 0; i < 2; ++i) {
      // A source that was replaced by own() is no longer in its slot, so its late cancel leaves
      // the new content alone. Only the loss of the current source empties the slot.
      if (self->sources_[i] == source) {
        self->sources_[i] = nullptr;
        self->content_[i] = std::monostate{};
      }
    }
    zwlr_data_control_source_v1_destroy(source);
  }

  static void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    // The entry starts without an app id and not activated, and stays so for readers until the
    // first done event.
    self->handles_[handle];
    zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kHandleListener, self);
  }
  static void on_toplevels_finished(void*, zwlr_foreign_toplevel_manager_v1*) {}
  static void on_title(void*, zwlr_foreign_toplevel_handle_v1*, const char*) {}
  static void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* app_id) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    self->handles_[h].pending_app_id = app_id;
  }
  static void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
  static void on_state(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
    auto* self = static_cast<WaylandClipboard*>(data);
    // The event carries the full set of states, so a list without the activated one means that the
    // window has lost the focus.
    bool activated = false;
    const auto* s = static_cast<const std::uint32_t*>(states->data);
    // The array's size is in bytes: 8 bytes hold two states.
    for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
      if (s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
    }
    velto_base::sync::LockGuard lock(self->mu_);
    self->handles_[h].pending_activated = activated;
  }
  static void on_done(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    auto& t = self->handles_[h];
    // The pending values are kept, not cleared, since a later event may bring only the state and
    // leave the app id as it was.
    t.app_id = t.pending_app_id;
    t.activated = t.pending_activated;
  }
  static void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
    auto* self = static_cast<WaylandClipboard*>(data);
    velto_base::sync::LockGuard lock(self->mu_);
    // Removed from the map before the handle is destroyed, so the destructor does not destroy it a
    // second time.
    self->handles_.erase(h);
    zwlr_foreign_toplevel_handle_v1_destroy(h);
  }
  static void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

  // The entries stand in the order of the protocol's events. Each needs a function, even an empty
  // one, as libwayland ends the program when an event arrives for a null entry.
  static constexpr zwlr_data_control_device_v1_listener kDeviceListener{on_data_offer, on_selection, on_finished,
                                                                         on_primary};
  static constexpr zwlr_data_control_offer_v1_listener kOfferListener{on_offer_type};
  static constexpr zwlr_data_control_source_v1_listener kSourceListener{on_send, on_cancelled};
  static constexpr zwlr_foreign_toplevel_manager_v1_listener kToplevelsListener{on_toplevel, on_toplevels_finished};
  // on_output stands twice, for entering and for leaving an output; neither matters here.
  static constexpr zwlr_foreign_toplevel_handle_v1_listener kHandleListener{
      on_title, on_app_id, on_output, on_output, on_state, on_done, on_closed, on_parent};

  wl_display* d_;
  // May be null; it is asked only when no listed window is activated.
  const std::shared_ptr<ActiveWindow> active_;
  wl_seat* seat_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;
  zwlr_data_control_device_v1* device_ = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevels_ = nullptr;
  // Set once in the constructor, before the worker starts, and only read later, so it needs no
  // lock.
  bool primary_ = false;
  velto_base::sync::Mutex mu_;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers_ VELTO_GUARDED_BY(mu_);
  // Points at keys of offers_; both selections may name the same offer.
  zwlr_data_control_offer_v1* current_[2] VELTO_GUARDED_BY(mu_) = {nullptr, nullptr};
  zwlr_data_control_source_v1* sources_[2] VELTO_GUARDED_BY(mu_) = {nullptr, nullptr};
  Content content_[2] VELTO_GUARDED_BY(mu_);
  std::map<zwlr_foreign_toplevel_handle_v1*, Toplevel> handles_ VELTO_GUARDED_BY(mu_);
  bool watching_ VELTO_GUARDED_BY(mu_) = false;
  std::uint64_t fetches_ VELTO_GUARDED_BY(mu_) = 0;
  std::uint64_t syncs_sent_ VELTO_GUARDED_BY(mu_) = 0;
  std::uint64_t syncs_answered_ VELTO_GUARDED_BY(mu_) = 0;
  bool broken_ VELTO_GUARDED_BY(mu_) = false;
  std::condition_variable cv_;
  // Is -1 when the eventfd could not be made; the loop then looks for its end by timeout.
  const int wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);  // the end wakes the loop
  velto_base::thread::Worker<> worker_;
};

// A connection and the globals it was offered. The registry goes once its objects are bound.
struct Connection {
  wl_display* d = nullptr;
  wl_registry* r = nullptr;
  // On the heap because the registry's listener keeps a raw pointer to it: the Connection is moved
  // out of connect(), and the Globals must not move with it.
  std::unique_ptr<Globals> g = std::make_unique<Globals>();
};

std::expected<Connection, std::string> connect() {
  Connection c;
  // Null takes the display named by WAYLAND_DISPLAY, or wayland-0 when that is not set.
  c.d = wl_display_connect(nullptr);
  if (!c.d) return std::unexpected(std::string(kNoCompositor));
  c.r = wl_display_get_registry(c.d);
  wl_registry_add_listener(c.r, &kRegistryListener, c.g.get());
  // The compositor announces its globals in answer to the registry request, so after this round
  // trip the list is filled.
  if (wl_display_roundtrip(c.d) < 0) {
    wl_registry_destroy(c.r);
    wl_display_disconnect(c.d);
    return std::unexpected(std::string(kNoCompositor));
  }
  return c;
}

// For a connection on which nothing has been bound yet; later its owner must destroy the bound
// objects first.
void close_connection(Connection& c) {
  wl_registry_destroy(c.r);
  wl_display_disconnect(c.d);
}

}  // namespace wl
}  // namespace

std::expected<WaylandGlobals, std::string> probe_wayland_globals() {
  auto c = wl::connect();
  if (!c) return std::unexpected(c.error());
  // A copy of its own, so the result holds after the connection has closed.
  WaylandGlobals out = c->g->found;
  wl::close_connection(*c);
  return out;
}

std::expected<std::shared_ptr<CodeKeyboard>, std::string> open_wayland_keyboard() {
  auto c = wl::connect();
  if (!c) return std::unexpected(c.error());
  // Tested before the binds, which would otherwise give null and be passed on to requests that
  // need an object.
  if (!c->g->found.has(zwp_virtual_keyboard_manager_v1_interface.name) || !c->g->found.has(wl_seat_interface.name)) {
    wl::close_connection(*c);
    return std::unexpected(std::string("the Wayland compositor offers no virtual keyboard"));
  }
  auto map = wl::make_keymap();
  if (!map) {
    wl::close_connection(*c);
    return std::unexpected(map.error());
  }
  auto* seat = wl::bind<wl_seat>(c->r, *c->g, &wl_seat_interface, 1);
  auto* manager = wl::bind<zwp_virtual_keyboard_manager_v1>(c->r, *c->g, &zwp_virtual_keyboard_manager_v1_interface, 1);
  wl_registry_destroy(c->r);
  auto* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, seat);
  // The descriptor stays ours after the request and is closed later together with the keyboard.
  zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, map->fd, map->size);
  // A fresh device's first keys can be lost while the compositor makes it the seat's keyboard
  // and hands its keymap to the focused program. A lone Shift, which no program acts on, goes
  // first, so that the first paste keys find the device settled.
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  // The keymap has been handled when this returns, so the Shift that follows is sent to a device
  // that knows its keys.
  wl_display_roundtrip(c->d);
  zwp_virtual_keyboard_v1_key(keyboard, wl::now_ms(), KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
  // Sent by hand as in key_code(), since the WaylandKeyboard does not exist yet. The state ends at
  // 0, the value its mods_ starts from.
  zwp_virtual_keyboard_v1_modifiers(keyboard, map->shift, 0, 0, 0);
  zwp_virtual_keyboard_v1_key(keyboard, wl::now_ms(), KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
  zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
  // A refusal arrives as a protocol error, which makes the round trip fail. Nothing has taken
  // ownership yet, so each object is released here.
  if (wl_display_roundtrip(c->d) < 0) {
    zwp_virtual_keyboard_v1_destroy(keyboard);
    zwp_virtual_keyboard_manager_v1_destroy(manager);
    wl_seat_destroy(seat);
    wl_display_disconnect(c->d);
    ::close(map->fd);
    return std::unexpected(std::string("the Wayland compositor refused Velto a virtual keyboard"));
  }
  return std::make_shared<wl::WaylandKeyboard>(c->d, seat, manager, keyboard, *map);
}

std::expected<std::shared_ptr<Clipboard>, std::string> open_wayland_clipboard(std::shared_ptr<ActiveWindow> active) {
  auto c = wl::connect();
  if (!c) return std::unexpected(c.error());
  if (!c->g->found.has(zwlr_data_control_manager_v1_interface.name) || !c->g->found.has(wl_seat_interface.name)) {
    wl::close_connection(*c);
    return std::unexpected(std::string("the Wayland compositor offers no clipboard control"));
  }
  // From here the clipboard owns the connection and destroys the registry itself; the Globals are
  // only read while it is being built.
  return std::make_shared<wl::WaylandClipboard>(c->d, c->r, *c->g, std::move(active));
}

}  // namespace velto_platform::input
