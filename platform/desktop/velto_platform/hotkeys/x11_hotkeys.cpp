/*
 * Implements global shortcuts and a key hook on an X server, each over its own xcb connection with
 * a keyboard map read once on connecting. X11GlobalShortcuts grabs chords on the root window and
 * calls handlers from a thread of its own; X11KeyHook listens to raw XInput2 key events in
 * whichever thread calls run. Both sleep in poll on the X socket and an eventfd, and other threads
 * change state first and then write the eventfd to wake them. A Wayland session is refused before
 * a connection is made.
 */
#include "velto_platform/hotkeys/x11_hotkeys.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xinput.h>
// xkb.h names a field `explicit`; the C header is renamed around for C++.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wkeyword-macro"
#endif
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
#include <xcb/xtest.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::hotkeys {

namespace {

// The core protocol's BadAccess: another client already holds the grab. register_chord turns it
// into the message that the chord is taken.
constexpr std::uint8_t kBadAccess = 10;

// XKB key names: physical positions, the same idea as the W3C codes.
const char* xkb_key_name(KeyCode key) {
  // Indexed alphabetically, while the names are positions: KeyA is index 0 and gives AC01, KeyQ is
  // index 16 and gives AD01. The subtraction below needs the KeyCode values of each range to be
  // consecutive and in the order of its table.
  static constexpr std::array<const char*, 26> letters = {
      "AC01", "AB05", "AB03", "AC03", "AD03", "AC04", "AC05", "AC06", "AD08", "AC07", "AC08", "AC09", "AB07",
      "AB06", "AD09", "AD10", "AD01", "AD04", "AC02", "AD05", "AD07", "AB04", "AD02", "AB02", "AD06", "AB01"};
  // Digit0 is index 0 although its key sits to the right of 9, hence AE10 ahead of AE01.
  static constexpr std::array<const char*, 10> digits = {"AE10", "AE01", "AE02", "AE03", "AE04",
                                                         "AE05", "AE06", "AE07", "AE08", "AE09"};
  static constexpr std::array<const char*, 24> fkeys = {"FK01", "FK02", "FK03", "FK04", "FK05", "FK06",
                                                        "FK07", "FK08", "FK09", "FK10", "FK11", "FK12",
                                                        "FK13", "FK14", "FK15", "FK16", "FK17", "FK18",
                                                        "FK19", "FK20", "FK21", "FK22", "FK23", "FK24"};
  static constexpr std::array<const char*, 10> numpad = {"KP0", "KP1", "KP2", "KP3", "KP4",
                                                         "KP5", "KP6", "KP7", "KP8", "KP9"};
  const int k = static_cast<int>(key);
  if (key >= KeyCode::KeyA && key <= KeyCode::KeyZ) return letters[k - static_cast<int>(KeyCode::KeyA)];
  if (key >= KeyCode::Digit0 && key <= KeyCode::Digit9) return digits[k - static_cast<int>(KeyCode::Digit0)];
  if (key >= KeyCode::F1 && key <= KeyCode::F24) return fkeys[k - static_cast<int>(KeyCode::F1)];
  if (key >= KeyCode::Numpad0 && key <= KeyCode::Numpad9) return numpad[k - static_cast<int>(KeyCode::Numpad0)];
  switch (key) {
    case KeyCode::Enter: return "RTRN";
    case KeyCode::Space: return "SPCE";
    case KeyCode::Tab: return "TAB";
    case KeyCode::Escape: return "ESC";
    case KeyCode::Backspace: return "BKSP";
    case KeyCode::Delete: return "DELE";
    case KeyCode::Insert: return "INS";
    case KeyCode::Home: return "HOME";
    case KeyCode::End: return "END";
    case KeyCode::PageUp: return "PGUP";
    case KeyCode::PageDown: return "PGDN";
    case KeyCode::ArrowUp: return "UP";
    case KeyCode::ArrowDown: return "DOWN";
    case KeyCode::ArrowLeft: return "LEFT";
    case KeyCode::ArrowRight: return "RGHT";
    case KeyCode::Minus: return "AE11";
    case KeyCode::Equal: return "AE12";
    case KeyCode::BracketLeft: return "AD11";
    case KeyCode::BracketRight: return "AD12";
    case KeyCode::Backslash: return "BKSL";
    case KeyCode::Semicolon: return "AC10";
    case KeyCode::Quote: return "AC11";
    case KeyCode::Backquote: return "TLDE";
    case KeyCode::Comma: return "AB08";
    case KeyCode::Period: return "AB09";
    case KeyCode::Slash: return "AB10";
    case KeyCode::CapsLock: return "CAPS";
    case KeyCode::NumLock: return "NMLK";
    case KeyCode::ScrollLock: return "SCLK";
    case KeyCode::PrintScreen: return "PRSC";
    case KeyCode::Pause: return "PAUS";
    case KeyCode::ContextMenu: return "MENU";
    case KeyCode::NumpadAdd: return "KPAD";
    case KeyCode::NumpadSubtract: return "KPSU";
    case KeyCode::NumpadMultiply: return "KPMU";
    case KeyCode::NumpadDivide: return "KPDV";
    case KeyCode::NumpadDecimal: return "KPDL";
    case KeyCode::NumpadEnter: return "KPEN";
    case KeyCode::ControlLeft: return "LCTL";
    case KeyCode::ControlRight: return "RCTL";
    case KeyCode::ShiftLeft: return "LFSH";
    case KeyCode::ShiftRight: return "RTSH";
    case KeyCode::AltLeft: return "LALT";
    case KeyCode::AltRight: return "RALT";
    case KeyCode::MetaLeft: return "LWIN";
    case KeyCode::MetaRight: return "RWIN";
    // Empty stands for a key without an XKB name here; Connection::keycode turns it into nullopt.
    default: return "";
  }
}

// A display given by the caller wins over DISPLAY. With neither, connect passes null and xcb
// applies its own default; the text is also what connect's error shows.
std::string display_text(const std::string& display) {
  if (!display.empty()) return display;
  const char* env = std::getenv("DISPLAY");
  return env ? env : "";
}

// One connection with its keyboard map and a wake-up descriptor for its loop.
struct Connection {
  xcb_connection_t* conn = nullptr;
  xcb_window_t root = 0;
  xkb_context* ctx = nullptr;
  xkb_keymap* keymap = nullptr;
  int wake = -1;
  std::array<std::vector<xcb_keycode_t>, 8> modifier_keys;  // keycodes of each modifier bit

  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  // Each member is checked because connect drops a half-built Connection on its error paths, and
  // this destructor is what cleans up there.
  ~Connection() {
    if (keymap) xkb_keymap_unref(keymap);
    if (ctx) xkb_context_unref(ctx);
    if (conn) xcb_disconnect(conn);
    if (wake >= 0) ::close(wake);
  }

  std::optional<xcb_keycode_t> keycode(KeyCode key) const {
    const char* name = xkb_key_name(key);
    if (!*name) return std::nullopt;
    const xkb_keycode_t code = xkb_keymap_key_by_name(keymap, name);
    // Core X requests carry a keycode in one byte, so a larger one counts as a key the map lacks
    // instead of being cut to a wrong key.
    if (code == XKB_KEYCODE_INVALID || code > 255) return std::nullopt;
    return static_cast<xcb_keycode_t>(code);
  }
  // The modifier bit a key is mapped to, 0 when none.
  std::uint16_t modifier_mask(KeyCode key) const {
    auto code = keycode(key);
    if (!code) return 0;
    // The first modifier that lists the keycode wins. NumLock found in modifier_keys[4], for
    // example, gives 1 << 4 = 0x10, which is Mod2.
    for (std::size_t i = 0; i < modifier_keys.size(); ++i) {
      if (std::ranges::find(modifier_keys[i], *code) != modifier_keys[i].end()) return static_cast<std::uint16_t>(1u << i);
    }
    return 0;
  }
  // Callable from any thread. Several writes before the loop looks add up in the eventfd's counter
  // and cause a single wake-up, and the result can be ignored because the descriptor is readable
  // in either case.
  void wake_up() const {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  }
  // Reading sets the counter back to zero. The descriptor is non-blocking, so this returns at once
  // when it was the X socket that ended the wait.
  void drain_wake() const {
    std::uint64_t n;
    (void)!::read(wake, &n, sizeof n);
  }
};

std::expected<std::unique_ptr<Connection>, std::string> connect(const std::string& display) {
  auto c = std::make_unique<Connection>();
  const std::string name = display_text(display);
  int screen_number = 0;
  c->conn = xcb_connect(name.empty() ? nullptr : name.c_str(), &screen_number);
  if (!c->conn || xcb_connection_has_error(c->conn)) {
    return std::unexpected(fmt::format("could not connect to the X display \"{}\"", name));
  }
  const xcb_setup_t* setup = xcb_get_setup(c->conn);
  auto it = xcb_setup_roots_iterator(setup);
  // The screen number comes from the display name: for ":0.1" it is 1, so the iterator steps once
  // and the root of the second screen is used.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return std::unexpected("the X display has no screen");
  c->root = it.data->root;
  // The XKB extension has to be set up on this connection before the device lookup and the keymap
  // request below can work.
  if (!xkb_x11_setup_xkb_extension(c->conn, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                   XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
    return std::unexpected("the X server has no keyboard extension (XKB)");
  }
  c->ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  const std::int32_t device = xkb_x11_get_core_keyboard_device_id(c->conn);
  if (!c->ctx || device < 0) return std::unexpected("the X server's core keyboard could not be found");
  c->keymap = xkb_x11_keymap_new_from_device(c->ctx, c->conn, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!c->keymap) return std::unexpected("the X server's keyboard map could not be read");
  auto* mods = xcb_get_modifier_mapping_reply(c->conn, xcb_get_modifier_mapping(c->conn), nullptr);
  if (!mods) return std::unexpected("the X server's modifier map could not be read");
  const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mods);
  for (int m = 0; m < 8; ++m) {
    for (int k = 0; k < mods->keycodes_per_modifier; ++k) {
      // The reply is one flat array of 8 equal rows. With 4 keycodes per modifier, Control (row 2)
      // takes entries 8 to 11; a zero entry is an unused slot.
      const xcb_keycode_t code = codes[m * mods->keycodes_per_modifier + k];
      if (code) c->modifier_keys[m].push_back(code);
    }
  }
  // codes points into this reply, so it is freed only after the rows are copied.
  std::free(mods);
  c->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (c->wake < 0) return std::unexpected(fmt::format("could not make a wake-up descriptor: {}", std::strerror(errno)));
  return c;
}

std::optional<OpenError> session_refuses() {
  if (wayland_session()) {
    return OpenError{true,
                     "global shortcuts and key hooks are not available in a Wayland session: the compositor does not "
                     "let a program watch the keys of other programs' windows"};
  }
  return std::nullopt;
}

// Waits on the connection and the wake-up descriptor; false when the connection failed.
bool wait_for_input(const Connection& c) {
  pollfd fds[2] = {{xcb_get_file_descriptor(c.conn), POLLIN, 0}, {c.wake, POLLIN, 0}};
  for (;;) {
    // A hang-up or socket error also ends the poll with a positive count, so true does not promise
    // a working connection; both loops ask xcb_connection_has_error after emptying the queue. A
    // signal only restarts the wait.
    if (::poll(fds, 2, -1) >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// ---------------------------------------------------------------------------------------------
// Global shortcuts.

class X11GlobalShortcuts final : public GlobalShortcuts {
 public:
  // The masks are complete before the thread starts and do not change afterwards, which is why the
  // thread and register_chord read them without a lock guarding them.
  explicit X11GlobalShortcuts(std::unique_ptr<Connection> c) : c_(std::move(c)) {
    // Locks: CapsLock, NumLock and ScrollLock, wherever the map puts the last two.
    lock_masks_ = {0, XCB_MOD_MASK_LOCK};
    for (KeyCode k : {KeyCode::NumLock, KeyCode::ScrollLock}) {
      const std::uint16_t m = c_->modifier_mask(k);
      if (!m || std::ranges::find(lock_masks_, m) != lock_masks_.end()) continue;
      const std::size_t n = lock_masks_.size();
      // A grab matches one exact modifier state, so each chord needs a grab for every combination
      // of locks. Starting from {0, 0x02}, NumLock on 0x10 adds 0x10 and 0x12, and ScrollLock on a
      // further bit doubles the list to 8. n is taken first because the vector grows inside the
      // loop, and a bit already listed is skipped so that no variant is grabbed twice.
      for (std::size_t i = 0; i < n; ++i) lock_masks_.push_back(lock_masks_[i] | m);
    }
    for (auto m : lock_masks_) all_locks_ |= m;
    thread_ = std::thread([this] {
      // The name has 15 characters, the longest that Linux accepts for a thread.
      pthread_setname_np(pthread_self(), "velto-hotkey-sc");
      loop();
    });
  }

  ~X11GlobalShortcuts() override {
    // The flag is set before the wake-up; the other way round, the loop could drain the wake,
    // still see false and go back to sleep, and join would hang. Since join waits for the loop, a
    // handler must not destroy this object from the loop's own thread.
    quit_.store(true);
    c_->wake_up();
    thread_.join();
  }

  std::expected<void, std::string> register_chord(const Chord& chord, const ShortcutPurpose& purpose,
                                                  ShortcutHandler handler) override {
    auto grab = grab_of(chord);
    if (!grab) return std::unexpected(grab.error());
    velto_base::sync::LockGuard lock(mu_);
    for (auto& e : entries_) {
      // Registering a chord again only swaps its purpose and handler. The grabs and the down state
      // stay, so a chord held at that moment reports its release to the new handler.
      if (e.chord == chord) {
        e.purpose = purpose;
        e.handler = std::move(handler);
        return {};
      }
    }
    std::vector<xcb_void_cookie_t> cookies;
    // All variants are sent before the first check waits for the server, so the requests travel as
    // one batch.
    for (auto lock_mask : lock_masks_) {
      cookies.push_back(xcb_grab_key_checked(c_->conn, 1, c_->root, grab->mods | lock_mask, grab->code,
                                             XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    std::optional<std::uint8_t> refused;
    // Each cookie is checked even after a refusal, so that every error is collected and freed; the
    // first error code decides the message.
    for (auto cookie : cookies) {
      if (xcb_generic_error_t* err = xcb_request_check(c_->conn, cookie)) {
        if (!refused) refused = err->error_code;
        std::free(err);
      }
    }
    if (refused) {
      // Leave nothing half-grabbed: the variants that did succeed go again.
      for (auto lock_mask : lock_masks_) xcb_ungrab_key(c_->conn, grab->code, c_->root, grab->mods | lock_mask);
      xcb_flush(c_->conn);
      c_->wake_up();
      if (*refused == kBadAccess) return std::unexpected(chord_taken_text(chord));
      return std::unexpected(fmt::format("the X server refused to grab {} (error {})", chord_text(chord), *refused));
    }
    entries_.push_back(Entry{chord, purpose, grab->code, grab->mods, std::move(handler), false});
    // Waiting for the replies may have read events off the socket; the loop must look again.
    c_->wake_up();
    return {};
  }

  // The entry goes away even while the chord is held, and its handler then gets no Released call
  // for that press.
  std::expected<void, std::string> unregister_chord(const Chord& chord) override {
    velto_base::sync::LockGuard lock(mu_);
    auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.chord == chord; });
    if (it == entries_.end()) return std::unexpected(chord_text(chord) + " is not registered");
    for (auto lock_mask : lock_masks_) xcb_ungrab_key(c_->conn, it->code, c_->root, it->mods | lock_mask);
    // Ungrab requests have no reply and would stay in xcb's buffer, leaving the chord grabbed
    // until something else flushed it.
    xcb_flush(c_->conn);
    entries_.erase(it);
    c_->wake_up();
    return {};
  }

  // The X server grabs exactly the chord asked, for as long as it is asked, with its release.
  ShortcutFacts facts() const override { return ShortcutFacts{"X11", true, true, false, false, ""}; }

  std::vector<ShortcutTrigger> triggers() const override {
    velto_base::sync::LockGuard lock(mu_);
    std::vector<ShortcutTrigger> out;
    for (const auto& e : entries_) out.push_back(ShortcutTrigger{e.purpose.id, e.purpose.description, chord_display_text(e.chord)});
    return out;
  }

  // An X server's grabs change only when we ask.
  void on_change(std::function<void()>) override {}

  // Presses of a chord already down (auto-repeat) that were dropped; for tests.
  std::uint64_t repeats_dropped() const { return repeats_.load(); }

 private:
  struct Grab {
    xcb_keycode_t code;
    std::uint16_t mods;
  };
  struct Entry {
    Chord chord;
    ShortcutPurpose purpose;
    xcb_keycode_t code;
    std::uint16_t mods;
    ShortcutHandler handler;
    bool down;
  };

  [[nodiscard]] std::expected<Grab, std::string> grab_of(const Chord& chord) const {
    auto code = c_->keycode(chord.key);
    if (!code) return std::unexpected(fmt::format("{} has no key on this keyboard map", key_code_name(chord.key)));
    std::uint16_t mods = 0;
    if (chord.modifiers & modifier::Shift) mods |= XCB_MOD_MASK_SHIFT;
    if (chord.modifiers & modifier::Control) mods |= XCB_MOD_MASK_CONTROL;
    // Alt and Super sit on whichever modifier bits the map gives their left keys.
    const std::uint16_t alt = c_->modifier_mask(KeyCode::AltLeft);
    const std::uint16_t super = c_->modifier_mask(KeyCode::MetaLeft);
    // A map that puts no modifier on the left key falls back to the customary Mod1 for Alt and
    // Mod4 for Super. With Alt on Mod1, Control+Alt becomes 0x04 | 0x08 = 0x0c.
    if (chord.modifiers & modifier::Alt) mods |= alt ? alt : std::uint16_t{XCB_MOD_MASK_1};
    if (chord.modifiers & modifier::Super) mods |= super ? super : std::uint16_t{XCB_MOD_MASK_4};
    return Grab{*code, mods};
  }

  void loop() {
    // Held keys come as repeated presses without releases, so a chord held down is one press.
    auto cookie = xcb_xkb_per_client_flags(c_->conn, XCB_XKB_ID_USE_CORE_KBD,
                                           XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT,
                                           XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT, 0, 0, 0);
    // Only the effect on the server matters, so the reply is dropped. If the request fails, free
    // gets a null and the loop goes on with the server's default, where a held key repeats as
    // pairs of release and press.
    std::free(xcb_xkb_per_client_flags_reply(c_->conn, cookie, nullptr));
    while (!quit_.load()) {
      if (!wait_for_input(*c_)) return;
      // The wake is cleared before the queue is emptied. A wake written while events are being
      // handled then stays pending and ends the next poll at once; clearing it afterwards could
      // swallow it.
      c_->drain_wake();
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_->conn)) {
        handle(ev);
        std::free(ev);
      }
      if (xcb_connection_has_error(c_->conn)) return;
    }
  }

  void handle(const xcb_generic_event_t* ev) {
    // The top bit marks an event that a client sent with SendEvent; it is removed to leave the
    // bare type.
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
    // Press and release events share one layout, so the press type reads both.
    const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(ev);
    const auto at = Instant::clock::now();
    ShortcutHandler handler;
    KeyEdgeKind kind = KeyEdgeKind::Pressed;
    {
      velto_base::sync::LockGuard lock(mu_);
      // The mask 0xff drops the mouse button and keyboard group bits, and all_locks_ then drops
      // the locks. Control+Shift with NumLock on 0x10 arrives as 0x15 and becomes 0x05, the value
      // grab_of computed for the chord.
      const std::uint16_t state = key->state & 0xff & static_cast<std::uint16_t>(~all_locks_);
      for (auto& e : entries_) {
        if (e.code != key->detail) continue;
        if (type == XCB_KEY_PRESS) {
          // Entries can share a keycode and differ in modifiers, so a press that does not fit this
          // entry moves on to the next one.
          if (state != e.mods) continue;
          if (e.down) {
            repeats_.fetch_add(1);
            return;
          }
          e.down = true;
        } else {
          // A release ends the chord whatever modifiers were let go first.
          if (!e.down) continue;
          e.down = false;
          kind = KeyEdgeKind::Released;
        }
        handler = e.handler;
        break;
      }
    }
    // The handler is a copy called after mu_ is released, so it may register or unregister chords
    // itself without a deadlock. The price is that a call already under way can still finish after
    // unregister_chord has returned on another thread.
    if (handler) handler(kind, at);
  }

  std::unique_ptr<Connection> c_;
  std::vector<std::uint16_t> lock_masks_;
  std::uint16_t all_locks_ = 0;
  mutable velto_base::sync::Mutex mu_;
  // The down flag inside each entry is guarded as well, as the loop changes it while other threads
  // add and remove entries.
  std::vector<Entry> entries_ VELTO_GUARDED_BY(mu_);
  std::atomic<bool> quit_{false};
  std::atomic<std::uint64_t> repeats_{0};
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// Key hooks.

class X11KeyHook final : public KeyHook {
 public:
  // Only stores its arguments: install has to succeed before run is called, since it selects the
  // events and fills the tables that handle reads.
  X11KeyHook(std::unique_ptr<Connection> c, HookOptions options, bool xtest_is_keyboard)
      : c_(std::move(c)), options_(std::move(options)), xtest_is_keyboard_(xtest_is_keyboard) {}

  ~X11KeyHook() override {
    if (withholding_) ungrab_numpad_enter();
    xcb_flush(c_->conn);
  }

  [[nodiscard]] std::expected<void, std::string> install() {
    auto* version = xcb_input_xi_query_version_reply(c_->conn, xcb_input_xi_query_version(c_->conn, 2, 2), nullptr);
    // The server answers with the version it will speak to this client: 2.1 is refused, while 2.2
    // and a higher major version such as 3.0 pass.
    const bool ok = version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 2));
    std::free(version);
    if (!ok) return std::unexpected("the X server has no XInput 2.2");
    const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_->conn, &xcb_input_id);
    if (!xi || !xi->present) return std::unexpected("the X server has no XInput extension");
    // XInput2 events arrive as generic events that carry their extension's major opcode, and
    // handle compares it with this one.
    xi_opcode_ = xi->major_opcode;

    auto* devices = xcb_input_xi_query_device_reply(
        c_->conn, xcb_input_xi_query_device(c_->conn, XCB_INPUT_DEVICE_ALL), nullptr);
    if (!devices) return std::unexpected("the X server's input devices could not be listed");
    for (auto it = xcb_input_xi_query_device_infos_iterator(devices); it.rem; xcb_input_xi_device_info_next(&it)) {
      // The name in the reply is not zero-terminated, so its length has to be passed along.
      const std::string name(xcb_input_xi_device_info_name(it.data), xcb_input_xi_device_info_name_length(it.data));
      // The server gives keys faked through the XTEST extension source devices of their own, with
      // XTEST in the name. Their ids let origin_of tell typed-by-software from typed-by-hand; the
      // list is read once, at install.
      if (name.find("XTEST") != std::string::npos) xtest_devices_.insert(it.data->deviceid);
      if (it.data->type == XCB_INPUT_DEVICE_TYPE_MASTER_KEYBOARD) master_keyboards_.push_back(it.data->deviceid);
    }
    std::free(devices);

    // A watched key that the keyboard map lacks is skipped without an error, so no event will
    // carry it.
    for (KeyCode k : options_.watched) {
      if (auto code = c_->keycode(k)) {
        watched_[*code] = k;
        down_[*code] = false;
      }
    }

    // The request expects the mask words directly behind the header, which the struct provides;
    // the 1 in the header is the mask's length in four-byte units.
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } raw{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
          XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    if (xcb_generic_error_t* err =
            xcb_request_check(c_->conn, xcb_input_xi_select_events_checked(c_->conn, c_->root, 1, &raw.head))) {
      std::free(err);
      return std::unexpected("the X server refused to report raw key events");
    }
    if (options_.withhold_numpad_enter) {
      auto code = c_->keycode(KeyCode::NumpadEnter);
      if (!code) return std::unexpected("NumpadEnter has no key on this keyboard map");
      numpad_enter_ = *code;
      // Our XInput2 grab does not collide with another program's core grab of the key, so
      // that one is looked for first.
      auto probe = xcb_grab_key_checked(c_->conn, 0, c_->root, XCB_MOD_MASK_ANY, numpad_enter_, XCB_GRAB_MODE_ASYNC,
                                        XCB_GRAB_MODE_ASYNC);
      if (xcb_generic_error_t* err = xcb_request_check(c_->conn, probe)) {
        std::free(err);
        return std::unexpected("NumpadEnter is already grabbed by another program");
      }
      // The core grab was wanted only for its error, so it is given back before the XInput2 grab
      // that does the withholding.
      xcb_ungrab_key(c_->conn, numpad_enter_, c_->root, XCB_MOD_MASK_ANY);
      if (auto grabbed = grab_numpad_enter(); !grabbed) return grabbed;
      // Set only once the grab is in place: the destructor and replay_numpad_enter rely on it to
      // know whether there is a grab to release.
      withholding_ = true;
    }
    xcb_flush(c_->conn);
    return {};
  }

  std::string run(KeyHookSink& sink) override {
    // The sink is borrowed, so it must outlive run, and each way out resets the pointer. Without a
    // sink, deliver passes keys on.
    sink_ = &sink;
    for (;;) {
      if (pending_quit()) break;
      // install waited for replies after it had selected events, so some may already sit in xcb's
      // own queue, where poll on the socket would not show them. The queue is therefore emptied
      // before the first wait.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_->conn)) {
        handle(ev);
        std::free(ev);
      }
      if (xcb_connection_has_error(c_->conn)) {
        sink_ = nullptr;
        return "the connection to the X server was lost";
      }
      // The timers are taken as a batch under the lock and delivered without it, so on_timer may
      // post another one. That one waits for the next round, which its wake-up starts.
      for (std::uint64_t epoch : take_timers()) sink.on_timer(epoch);
      if (pending_quit()) break;
      // Whatever the sink's calls left in the output buffer has to go out before the thread
      // sleeps.
      xcb_flush(c_->conn);
      if (!wait_for_input(*c_)) {
        sink_ = nullptr;
        return "waiting for key events failed";
      }
      c_->drain_wake();
    }
    sink_ = nullptr;
    return "quit";
  }

  // May be called from any thread, and before run as well. The flag is not cleared again, so each
  // later run returns "quit" at once.
  void quit() override {
    {
      velto_base::sync::LockGuard lock(mu_);
      quit_ = true;
    }
    c_->wake_up();
  }

  // May be called from any thread. Epochs reach the sink unchanged and in the order they were
  // posted, on the thread that is inside run.
  void post_timer(std::uint64_t epoch) override {
    {
      velto_base::sync::LockGuard lock(mu_);
      timers_.push_back(epoch);
    }
    c_->wake_up();
  }

  // Must run on the same thread as run, for instance from a sink callback, because the replay
  // records and the grab state it changes are not guarded by mu_.
  std::expected<void, std::string> replay_numpad_enter() override {
    auto code = numpad_enter_ ? std::optional<xcb_keycode_t>(numpad_enter_) : c_->keycode(KeyCode::NumpadEnter);
    if (!code) return std::unexpected("NumpadEnter has no key on this keyboard map");
    // Our own grab would catch the replay; it is let go for the two keys and taken again.
    if (withholding_) ungrab_numpad_enter();
    const auto down = xcb_test_fake_input_checked(c_->conn, XCB_KEY_PRESS, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    const auto up = xcb_test_fake_input_checked(c_->conn, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    std::expected<void, std::string> regrab;
    // The server handles one connection's requests in order, so the grab returns only after both
    // fake keys even though neither is confirmed yet. A failure here is kept back until the replay
    // itself has been checked.
    if (withholding_) regrab = grab_numpad_enter();
    // The server types each fake key while it handles its request, so the two events carry
    // those requests' sequence numbers; later events carry those of the requests after them.
    replay_windows_.push_back({down.sequence, up.sequence});
    // One raw press and one raw release are now expected back; origin_of takes one off for each
    // counted numpad Enter event from an XTEST device.
    replay_events_owed_ += 2;
    // Waiting for the reply to this otherwise unneeded request means that the server has handled
    // both fake key requests by the time the call goes on.
    const auto sync = xcb_get_input_focus(c_->conn);
    std::free(xcb_get_input_focus_reply(c_->conn, sync, nullptr));
    // Only the latest eight replays are remembered, which keeps the search in origin_of short.
    if (replay_windows_.size() > 8) replay_windows_.pop_front();
    int sent = 0;
    for (auto cookie : {down, up}) {
      if (xcb_generic_error_t* err = xcb_request_check(c_->conn, cookie)) {
        std::free(err);
      } else {
        ++sent;
      }
    }
    if (sent < 2) return std::unexpected(fmt::format("the X server typed {} of the 2 replayed key events", sent));
    if (!regrab) return regrab;
    return {};
  }

 private:
  bool pending_quit() {
    velto_base::sync::LockGuard lock(mu_);
    return quit_;
  }
  std::vector<std::uint64_t> take_timers() {
    velto_base::sync::LockGuard lock(mu_);
    std::vector<std::uint64_t> out(timers_.begin(), timers_.end());
    timers_.clear();
    return out;
  }

  [[nodiscard]] std::expected<void, std::string> grab_numpad_enter() {
    struct {
      xcb_input_event_mask_t head;
      std::uint32_t mask;
    } mask{{0, 1},
           // The grabbing client hears raw events only through its grab's mask.
           XCB_INPUT_XI_EVENT_MASK_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS |
               XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE};
    const std::uint32_t any = XCB_INPUT_MODIFIER_MASK_ANY;
    for (auto device : master_keyboards_) {
      // The SYNC mode freezes the keyboard when numpad Enter goes down, until handle answers with
      // xi_allow_events; the paired pointer is in ASYNC mode and keeps moving. Every master
      // keyboard needs a grab of its own.
      auto* reply = xcb_input_xi_passive_grab_device_reply(
          c_->conn,
          xcb_input_xi_passive_grab_device(c_->conn, XCB_CURRENT_TIME, c_->root, XCB_NONE, numpad_enter_, device, 1, 1,
                                           XCB_INPUT_GRAB_TYPE_KEYCODE, XCB_INPUT_GRAB_MODE_22_SYNC,
                                           XCB_INPUT_GRAB_MODE_22_ASYNC, 0, &mask.mask, &any),
          nullptr);
      // The reply lists the modifiers that could not be grabbed, so a count above zero is a
      // refusal although the request itself succeeded.
      const bool refused = !reply || reply->num_modifiers > 0;
      std::free(reply);
      if (refused) {
        // Also releases the keyboards grabbed in earlier rounds, so a failure leaves none of them
        // withheld.
        ungrab_numpad_enter();
        return std::unexpected("NumpadEnter is already grabbed by another program");
      }
    }
    return {};
  }

  // Only queues the requests; the caller has to flush or wait for a later reply before they are
  // sure to take effect.
  void ungrab_numpad_enter() {
    const std::uint32_t any = XCB_INPUT_MODIFIER_MASK_ANY;
    for (auto device : master_keyboards_) {
      xcb_input_xi_passive_ungrab_device(c_->conn, c_->root, numpad_enter_, device, 1, XCB_INPUT_GRAB_TYPE_KEYCODE,
                                         &any);
    }
  }

  // `count` is false for the grab's copy of an event whose raw copy is counted.
  KeyOrigin origin_of(xcb_input_device_id_t source, std::uint32_t sequence, std::uint32_t code, bool count) {
    if (!xtest_devices_.contains(source)) return KeyOrigin::Device;
    // The unsigned subtraction tests both ends at once and survives a wrap of the sequence
    // counter. For the window {120, 121}, 121 gives 1 <= 1 and matches, 122 gives 2 and does not,
    // and 119 wraps to 4294967295 and does not.
    const bool ours_by_sequence = std::ranges::any_of(
        replay_windows_, [&](const auto& w) { return sequence - w.first <= w.second - w.first; });
    // The server types fake keys later than their requests while the keyboard is frozen (a
    // grab of numpad Enter was pressed meanwhile): replayed events still owed are ours.
    const bool owed = code == numpad_enter_ && replay_events_owed_ > 0;
    if (ours_by_sequence || owed) {
      if (owed && count) --replay_events_owed_;
      return KeyOrigin::OwnReplay;
    }
    // Our own replays are sorted out above, so this setting affects only fake keys that were not
    // recognized as ours. When set, they count as a real keyboard's, which also subjects numpad
    // Enter to withholding.
    return xtest_is_keyboard_ ? KeyOrigin::Device : KeyOrigin::Injected;
  }

  void handle(const xcb_generic_event_t* ev) {
    // Everything selected here comes from XInput2 as a generic event; core events and those of
    // other extensions are ignored.
    if ((ev->response_type & 0x7f) != XCB_GE_GENERIC) return;
    const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(ev);
    if (ge->extension != xi_opcode_) return;
    const auto at = Instant::clock::now();
    if (ge->event_type == XCB_INPUT_RAW_KEY_PRESS || ge->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
      const auto* raw = reinterpret_cast<const xcb_input_raw_key_press_event_t*>(ev);
      const bool press = ge->event_type == XCB_INPUT_RAW_KEY_PRESS;
      // While our numpad grab is active a raw event can reach us through the grab and through
      // the root window's selection alike; a watched key is released once per press, and for
      // the others the second copy is the same event.
      const std::array<std::uint32_t, 4> id{ge->event_type, raw->detail, raw->sourceid, raw->time};
      if (id == last_raw_) return;
      last_raw_ = id;
      const KeyOrigin origin = origin_of(raw->sourceid, raw->full_sequence, raw->detail, true);
      // A real numpad Enter press arrives through our grab, where it waits for the sink's verdict.
      if (withholding_ && press && origin == KeyOrigin::Device && raw->detail == numpad_enter_) return;
      bool repeat = (raw->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0;
      if (auto it = down_.find(raw->detail); it != down_.end()) {
        // A release without a recorded press is dropped, as for a key that was already held when
        // the hook was installed.
        if (!press && !it->second) return;
        // For a watched key, press, press, release is reported with repeat false, true, false,
        // even when the server does not flag the second press.
        repeat = repeat || (press && it->second);
        it->second = press;
      }
      deliver(raw->detail, press, origin, repeat, at);
      return;
    }
    if (ge->event_type == XCB_INPUT_KEY_PRESS && withholding_) {
      const auto* key = reinterpret_cast<const xcb_input_key_press_event_t*>(ev);
      // Not counted, because the raw copy of the same event already lowers replay_events_owed_;
      // counting both would use up the release's share.
      const KeyOrigin origin = origin_of(key->sourceid, key->full_sequence, key->detail, false);
      KeyVerdict verdict = KeyVerdict::PassOn;
      // Software-typed Enter passes untouched; its raw event already told the sink.
      if (origin == KeyOrigin::Device && key->detail == numpad_enter_) {
        // The state is read before it is set, so only a second press without a release counts as a
        // repeat. If numpad Enter is not among the watched keys, operator[] adds it as not held,
        // and the raw release then finds an entry to clear.
        const bool repeat = (key->flags & XCB_INPUT_KEY_EVENT_FLAGS_KEY_REPEAT) != 0 || down_[numpad_enter_];
        down_[numpad_enter_] = true;
        // The keyboard is frozen while the sink decides, so a slow on_key holds up all typing on
        // it.
        verdict = deliver(key->detail, true, origin, repeat, at);
      }
      if (verdict == KeyVerdict::PassOn) {
        // Replaying makes the server process the press again as if this grab had not caught it, so
        // the key reaches the window it was meant for.
        xcb_input_xi_allow_events(c_->conn, XCB_CURRENT_TIME, key->deviceid, XCB_INPUT_EVENT_MODE_REPLAY_DEVICE, 0,
                                  c_->root);
      } else {
        // Thaw and let go at once, so keys typed while Enter is held reach their window.
        xcb_input_xi_allow_events(c_->conn, XCB_CURRENT_TIME, key->deviceid, XCB_INPUT_EVENT_MODE_ASYNC_DEVICE, 0,
                                  c_->root);
        xcb_input_xi_ungrab_device(c_->conn, XCB_CURRENT_TIME, key->deviceid);
      }
      // Sent now and not at run's next flush, since the keyboard stays frozen until the server
      // gets the answer.
      xcb_flush(c_->conn);
    }
  }

  KeyVerdict deliver(std::uint32_t code, bool press, KeyOrigin origin, bool repeat, Instant at) {
    if (!sink_) return KeyVerdict::PassOn;
    RawKeyEvent e;
    // For a key that is not watched, e.key keeps its default and the keycode goes no further: the
    // sink learns that some key moved, but not which.
    if (auto it = watched_.find(code); it != watched_.end()) e.key = it->second;
    e.kind = press ? KeyEdgeKind::Pressed : KeyEdgeKind::Released;
    e.origin = origin;
    e.repeat = repeat;
    e.at = at;
    return sink_->on_key(e);
  }

  std::unique_ptr<Connection> c_;
  HookOptions options_;
  bool xtest_is_keyboard_;
  std::uint8_t xi_opcode_ = 0;
  std::set<xcb_input_device_id_t> xtest_devices_;
  std::vector<xcb_input_device_id_t> master_keyboards_;
  std::map<std::uint32_t, KeyCode> watched_;  // keycodes of the watched keys only
  // Stays 0 unless install was asked to withhold the key; replay_numpad_enter then looks the
  // keycode up itself.
  xcb_keycode_t numpad_enter_ = 0;
  bool withholding_ = false;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> replay_windows_;  // request sequences of our replays
  int replay_events_owed_ = 0;
  std::array<std::uint32_t, 4> last_raw_{};
  std::map<std::uint32_t, bool> down_;  // watched keys only
  KeyHookSink* sink_ = nullptr;
  // Guards just the quit flag and the timers, the two things other threads change; the rest
  // belongs to the thread inside run.
  velto_base::sync::Mutex mu_;
  bool quit_ VELTO_GUARDED_BY(mu_) = false;
  std::deque<std::uint64_t> timers_ VELTO_GUARDED_BY(mu_);
};

class X11KeyHooks final : public KeyHooks {
 public:
  explicit X11KeyHooks(X11HookSettings settings) : settings_(std::move(settings)) {}

  // Every hook gets a connection of its own, so its grabs and event selection end with it. If a
  // step fails, the half-made hook is destroyed on return and its connection closed.
  std::expected<std::shared_ptr<KeyHook>, std::string> install(const HookOptions& options) override {
    if (auto refused = session_refuses()) return std::unexpected(refused->message);
    auto c = connect(settings_.display);
    if (!c) return std::unexpected(c.error());
    auto hook = std::make_shared<X11KeyHook>(std::move(*c), options, settings_.xtest_is_keyboard);
    if (auto installed = hook->install(); !installed) return std::unexpected(installed.error());
    return hook;
  }

 private:
  X11HookSettings settings_;
};

}  // namespace

// Gives 0 for shortcuts of another backend, which the cast recognizes by its null result.
std::uint64_t x11_repeats_dropped(const GlobalShortcuts& shortcuts) {
  const auto* x = dynamic_cast<const X11GlobalShortcuts*>(&shortcuts);
  return x ? x->repeats_dropped() : 0;
}

// Either variable is enough. A Wayland desktop often sets DISPLAY too, for its X compatibility
// server, so a working X connection would not show that the session is X11.
bool wayland_session() {
  const char* type = std::getenv("XDG_SESSION_TYPE");
  if (type && std::string_view(type) == "wayland") return true;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return wayland && *wayland;
}

// The first member of OpenError tells the failures apart: true when the session type rules
// shortcuts out, false when the X connection could not be set up.
std::expected<std::shared_ptr<GlobalShortcuts>, OpenError> open_x11_global_shortcuts(const std::string& display) {
  if (auto refused = session_refuses()) return std::unexpected(*refused);
  auto c = connect(display);
  if (!c) return std::unexpected(OpenError{false, c.error()});
  return std::make_shared<X11GlobalShortcuts>(std::move(*c));
}

// Does not connect yet, so an unreachable X server is reported only by the install call of the
// returned object.
std::expected<std::shared_ptr<KeyHooks>, OpenError> open_x11_key_hooks(X11HookSettings settings) {
  if (auto refused = session_refuses()) return std::unexpected(*refused);
  return std::make_shared<X11KeyHooks>(std::move(settings));
}

}  // namespace velto_platform::hotkeys
