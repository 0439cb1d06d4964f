/*
 * Turns chords into Qt key integers and back, and binds chords as actions of KDE's shortcut
 * service over the session bus. Registering makes sure the key is free or already the action's
 * own, registers the action, sets its default and then its present key, and keeps an entry with
 * the keys the service answered. Signals come in on the bus thread and find their entry by purpose
 * id, not by chord, so the handler follows whatever key the action now has. The entries are shared
 * between the caller's thread and the bus thread under mu_, which is let go before bus calls,
 * handlers and the change callback.
 */
#include "velto_platform/hotkeys/kglobalaccel_shortcuts.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/bus_thread.hpp"
#include "velto_platform/hotkeys/change_callback.hpp"
#include "velto_platform/hotkeys/shortcut_answers.hpp"

namespace velto_platform::hotkeys {

// The folder's files compile in one batch: these names live apart.
namespace {
namespace kga {

constexpr const char* kService = "org.kde.kglobalaccel";
constexpr const char* kPath = "/kglobalaccel";
constexpr const char* kInterface = "org.kde.KGlobalAccel";
constexpr const char* kComponentInterface = "org.kde.kglobalaccel.Component";
constexpr std::string_view kTarget = "velto_platform::hotkeys";
// In milliseconds. A call blocks the thread that makes it for up to this long, and the first
// registration makes up to six calls in a row.
constexpr int kCallTimeoutMs = 3000;
// kglobalaccel's flags for setShortcut.
constexpr std::uint32_t kIsDefault = 1;
constexpr std::uint32_t kSetPresent = 2;
constexpr std::uint32_t kNoAutoloading = 4;

// The modifier bits lie above the key codes in the tables below, so or-ing them in loses nothing:
// Ctrl+Shift+Space is 0x04000000 | 0x02000000 | 0x20 = 0x06000020.
constexpr int kShift = 0x02000000;
constexpr int kControl = 0x04000000;
constexpr int kAlt = 0x08000000;
constexpr int kMeta = 0x10000000;
constexpr int kKeypad = 0x20000000;
constexpr int kModifierMask = kShift | kControl | kAlt | kMeta | kKeypad;

// One row of the tables below, which are searched by key in qt_code and by Qt code in key_of_qt.
// Within a table both columns must stay free of duplicates, as the first match wins and a chord
// would not come back as itself.
struct Named {
  KeyCode key;
  int qt;
};
// Keys whose Qt code is not their character.
constexpr std::array<Named, 28> kNamed{{
    {KeyCode::Escape, 0x01000000},    {KeyCode::Tab, 0x01000001},       {KeyCode::Backspace, 0x01000003},
    {KeyCode::Enter, 0x01000004},     {KeyCode::Insert, 0x01000006},    {KeyCode::Delete, 0x01000007},
    {KeyCode::Pause, 0x01000008},     {KeyCode::PrintScreen, 0x01000009}, {KeyCode::Home, 0x01000010},
    {KeyCode::End, 0x01000011},       {KeyCode::ArrowLeft, 0x01000012}, {KeyCode::ArrowUp, 0x01000013},
    {KeyCode::ArrowRight, 0x01000014}, {KeyCode::ArrowDown, 0x01000015}, {KeyCode::PageUp, 0x01000016},
    {KeyCode::PageDown, 0x01000017},  {KeyCode::CapsLock, 0x01000024},  {KeyCode::NumLock, 0x01000025},
    {KeyCode::ScrollLock, 0x01000026}, {KeyCode::ContextMenu, 0x01000055}, {KeyCode::Space, 0x20},
    {KeyCode::Minus, 0x2d},           {KeyCode::Equal, 0x3d},           {KeyCode::BracketLeft, 0x5b},
    {KeyCode::Backslash, 0x5c},       {KeyCode::BracketRight, 0x5d},    {KeyCode::Semicolon, 0x3b},
    {KeyCode::Quote, 0x27},
}};
// Searched right after kNamed in both directions, so a key or code belongs in one of the two
// tables and not in both.
constexpr std::array<Named, 4> kMoreNamed{{
    {KeyCode::Backquote, 0x60}, {KeyCode::Comma, 0x2c}, {KeyCode::Period, 0x2e}, {KeyCode::Slash, 0x2f}}};
// The numeric keypad: Qt's keypad flag over the key's character.
constexpr std::array<Named, 6> kKeypadKeys{{{KeyCode::NumpadAdd, 0x2b},
                                            {KeyCode::NumpadSubtract, 0x2d},
                                            {KeyCode::NumpadMultiply, 0x2a},
                                            {KeyCode::NumpadDivide, 0x2f},
                                            {KeyCode::NumpadDecimal, 0x2e},
                                            {KeyCode::NumpadEnter, 0x01000005}}};

// The ranges count on KeyCode holding letters, digits, function keys and keypad digits in unbroken
// runs. KeyM is 12 after KeyA, so 0x41 + 12 = 0x4d; F9 is 8 after F1, so 0x01000030 + 8 =
// 0x01000038.
std::optional<int> qt_code(KeyCode key) {
  const int k = static_cast<int>(key);
  if (key >= KeyCode::KeyA && key <= KeyCode::KeyZ) return 0x41 + (k - static_cast<int>(KeyCode::KeyA));
  if (key >= KeyCode::Digit0 && key <= KeyCode::Digit9) return 0x30 + (k - static_cast<int>(KeyCode::Digit0));
  if (key >= KeyCode::F1 && key <= KeyCode::F24) return 0x01000030 + (k - static_cast<int>(KeyCode::F1));
  // Keypad digits share the character codes of the digit row; the flag alone tells Numpad7
  // (0x20000037) from Digit7 (0x37).
  if (key >= KeyCode::Numpad0 && key <= KeyCode::Numpad9) return kKeypad | (0x30 + (k - static_cast<int>(KeyCode::Numpad0)));
  for (const auto& n : kNamed) {
    if (n.key == key) return n.qt;
  }
  for (const auto& n : kMoreNamed) {
    if (n.key == key) return n.qt;
  }
  for (const auto& n : kKeypadKeys) {
    if (n.key == key) return kKeypad | n.qt;
  }
  // A modifier held alone, such as ControlRight, ends here, and register_chord then refuses the
  // chord.
  return std::nullopt;
}

// The reverse of qt_code. The keypad flag has to be read before the mask takes it away, since it
// decides which table a code such as 0x2d belongs to: Minus without it, NumpadSubtract with it.
std::optional<KeyCode> key_of_qt(int code) {
  const bool keypad = (code & kKeypad) != 0;
  // A bit outside the mask, such as 0x40000000, stays in the code, so the key matches no range or
  // row and reads as nothing instead of as a chord that has lost the bit.
  code &= ~kModifierMask;
  if (keypad) {
    if (code >= 0x30 && code <= 0x39) return static_cast<KeyCode>(static_cast<int>(KeyCode::Numpad0) + (code - 0x30));
    for (const auto& n : kKeypadKeys) {
      if (n.qt == code) return n.key;
    }
    // No falling back to the main keys: 0x20000041 read as KeyA would be written back as 0x41, a
    // different key to the service.
    return std::nullopt;
  }
  if (code >= 0x41 && code <= 0x5a) return static_cast<KeyCode>(static_cast<int>(KeyCode::KeyA) + (code - 0x41));
  if (code >= 0x30 && code <= 0x39) return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit0) + (code - 0x30));
  if (code >= 0x01000030 && code <= 0x01000047) return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (code - 0x01000030));
  for (const auto& n : kNamed) {
    if (n.qt == code) return n.key;
  }
  for (const auto& n : kMoreNamed) {
    if (n.qt == code) return n.key;
  }
  return std::nullopt;
}

// Shows the first key of an action's list. An empty list or a leading 0 means no key and gives
// empty text; a key no chord can hold still gets a text, so 0x01000060 reads as "the key KDE calls
// 0x1000060".
std::string trigger_text(const std::vector<int>& keys) {
  if (keys.empty() || keys.front() == 0) return {};
  if (auto chord = chord_of_qt_key(keys.front())) return chord_display_text(*chord);
  return fmt::format("the key KDE calls {:#x}", keys.front());
}

class KdeShortcuts final : public GlobalShortcuts {
 public:
  KdeShortcuts(std::unique_ptr<desktop::BusThread> thread, KGlobalAccelOptions options)
      : thread_(std::move(thread)), options_(std::move(options)) {}

  // The order matters: the setInactive calls need the bus, the signal callbacks hold a bare
  // pointer to this object and must be gone before it is, and the thread ends last.
  ~KdeShortcuts() override {
    std::vector<std::string> ids;
    {
      // The ids are copied out because action_id(id) takes mu_ itself and the calls below may
      // block for seconds.
      velto_base::sync::LockGuard lock(mu_);
      for (const auto& e : entries_) ids.push_back(e.purpose.id);
    }
    // What stays behind in the user's shortcuts is inactive, as a KDE program leaves its own.
    for (const auto& id : ids) {
      auto r = call("setInactive", g_variant_new("(@as)", action_id(id)));
      if (r && *r) g_variant_unref(*r);
    }
    thread_->run([this] {
      for (guint sub : subscriptions_) g_dbus_connection_signal_unsubscribe(thread_->bus(), sub);
    });
    thread_.reset();
  }

  // The service's change signals (keys as Qt ints, or as key sequences of up to four), heard on
  // the bus thread from now on.
  void subscribe_changes() {
    // GDBus delivers a signal to the main context that was the default of the subscribing thread,
    // so subscribing from the bus thread is what makes on_changed run there.
    thread_->run([this] {
      for (const char* signal : {"yourShortcutGotChanged", "yourShortcutsChanged"}) {
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            thread_->bus(), kService, kInterface, signal, kPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer self) {
              static_cast<KdeShortcuts*>(self)->on_changed(p);
            },
            this, nullptr));
      }
    });
  }

  // Nothing is stored in entries_ until the service has accepted the key, so a failure at any step
  // leaves an earlier entry for the same purpose as it was. Registering a known purpose id again
  // replaces its entry instead of adding a second one.
  std::expected<void, std::string> register_chord(const Chord& chord, const ShortcutPurpose& purpose,
                                                  ShortcutHandler handler) override {
    const auto qt = qt_key_of(chord);
    if (!qt) return std::unexpected(fmt::format("KDE's shortcuts have no key for {}", chord_display_text(chord)));
    // Another program's shortcut on the key keeps it. The service counts an inactive action of
    // ours as holding its key too, so the cancel key, taken again on each dictation, is ours
    // when its own action already has it.
    if (!action_holds(purpose, *qt)) {
      if (auto free = key_free(*qt); !free) return std::unexpected(free.error());
    }
    // Comes before the setShortcut calls, which name the action registered here. It also records
    // the description that later setInactive calls need.
    if (auto registered = ensure_registered(purpose); !registered) return std::unexpected(registered.error());
    // The user's chord is the default; a key the user gave the action in System Settings stays,
    // unless the chord was changed in Velto during this run.
    bool changed_here = false;
    {
      // The first registration of an id in this run stores its key and leaves changed_here false,
      // so the present key is set with flag 2. When a later chord differs from that first key the
      // flags are 2 | 4 = 6.
      velto_base::sync::LockGuard lock(mu_);
      auto it = first_keys_.find(purpose.id);
      changed_here = it != first_keys_.end() && it->second != *qt;
      if (it == first_keys_.end()) first_keys_.emplace(purpose.id, *qt);
    }
    // The array goes into two messages. g_variant_new would take over a floating reference with
    // the first, so it is sunk here and released once both calls are done.
    GVariant* keys = g_variant_new_fixed_array(G_VARIANT_TYPE_INT32, &*qt, 1, sizeof(gint32));
    g_variant_ref_sink(keys);
    // If the default is refused, the second call is not made and its error is carried into
    // `present`, so the one check below reports a failure of either.
    auto set_default = call("setShortcut", g_variant_new("(@as@aiu)", action_id(purpose), keys, kIsDefault));
    auto present = set_default ? call("setShortcut", g_variant_new("(@as@aiu)", action_id(purpose), keys,
                                                                   kSetPresent | (changed_here ? kNoAutoloading : 0u)))
                               : std::expected<GVariant*, std::string>(std::unexpected(set_default.error()));
    g_variant_unref(keys);
    if (set_default && *set_default) g_variant_unref(*set_default);
    if (!present) return std::unexpected("KDE's global shortcuts did not take " + chord_display_text(chord) + ": " + present.error());
    // The service may answer with other keys than the one asked for, and these are what triggers()
    // shows. A reply of another type leaves the list empty, which shows as no key.
    std::vector<int> got;
    if (g_variant_is_of_type(*present, G_VARIANT_TYPE("(ai)"))) {
      GVariant* given = g_variant_get_child_value(*present, 0);
      got = kde_keys(given);
      g_variant_unref(given);
    }
    g_variant_unref(*present);
    {
      // The whole entry is replaced, so `down` starts at false and the first press of the new key
      // is not taken for a repeat.
      velto_base::sync::LockGuard lock(mu_);
      auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.purpose.id == purpose.id; });
      if (it == entries_.end()) {
        entries_.push_back(Entry{chord, purpose, std::move(handler), got, false});
      } else {
        *it = Entry{chord, purpose, std::move(handler), got, false};
      }
    }
    notify();
    return {};
  }

  // Looks for the chord Velto asked for, even when the user has since given the action another
  // key. A chord that is not registered is an error.
  std::expected<void, std::string> unregister_chord(const Chord& chord) override {
    std::string id;
    {
      velto_base::sync::LockGuard lock(mu_);
      auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.chord == chord; });
      if (it == entries_.end()) return std::unexpected(chord_text(chord) + " is not registered");
      // Taken before the erase, which ends the entry. With the entry gone on_key drops the
      // action's signals, so the handler stays silent even if setInactive then fails.
      id = it->purpose.id;
      entries_.erase(it);
    }
    // Inactive, not removed: a key the user chose for it is there again next time.
    auto r = call("setInactive", g_variant_new("(@as)", action_id(id)));
    if (r && *r) g_variant_unref(*r);
    notify();
    return {};
  }

  ShortcutFacts facts() const override {
    return ShortcutFacts{"KDE's global shortcuts", true, true, true, false,
                         "KDE's global shortcuts take whole chords only, so a key held alone (Right Ctrl, Right Alt, "
                         "Numpad Enter) cannot be watched for hold-to-talk: hold the dictate shortcut instead."};
  }

  std::vector<ShortcutTrigger> triggers() const override {
    velto_base::sync::LockGuard lock(mu_);
    std::vector<ShortcutTrigger> out;
    // The text comes from the keys the service gave, not from e.chord, so a key changed in System
    // Settings shows here.
    for (const auto& e : entries_) out.push_back(ShortcutTrigger{e.purpose.id, e.purpose.description, trigger_text(e.keys)});
    return out;
  }

  void on_change(std::function<void()> changed) override { changed_.set(std::move(changed)); }

 private:
  // `chord` is what Velto asked for and `keys` what the service gave; the two may differ.
  // purpose.id identifies the entry in signals and in new registrations.
  struct Entry {
    Chord chord;
    ShortcutPurpose purpose;
    ShortcutHandler handler;
    std::vector<int> keys;  // what the service gave the action
    // The last edge passed to the handler, which on_key compares with the next one.
    bool down = false;
  };

  // The four strings must stay in this order: component, action id, and then the readable name of
  // each. The result is floating, and the "@as" in the caller's g_variant_new takes it over.
  GVariant* action_id(const ShortcutPurpose& purpose) const {
    const gchar* parts[] = {options_.component.c_str(), purpose.id.c_str(), options_.friendly_name.c_str(),
                            purpose.description.c_str(), nullptr};
    return g_variant_new_strv(parts, -1);
  }
  // For callers that have just the id. It takes mu_, so it must not be called with the lock held;
  // an id never registered gets an empty description.
  GVariant* action_id(const std::string& id) const {
    std::string description;
    {
      velto_base::sync::LockGuard lock(mu_);
      for (const auto& [known, d] : descriptions_) {
        if (known == id) description = d;
      }
    }
    return action_id(ShortcutPurpose{id, description});
  }

  // A method of the service; its reply (the caller unrefs it) or why not.
  std::expected<GVariant*, std::string> call(const char* method, GVariant* params, const char* path = kPath,
                                             const char* interface = kInterface) {
    // Blocks the calling thread until the reply or the timeout. GDBus takes over the floating
    // `params`, so callers do not release them. Called with mu_ held, it would also stall signal
    // handling on the bus thread for as long.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(thread_->bus(), kService, path, interface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected(bus::take_error_text(error));
    return reply;
  }

  std::expected<void, std::string> key_free(int qt) {
    auto r = call("isGlobalShortcutAvailable", g_variant_new("(is)", qt, options_.component.c_str()));
    if (!r) return std::unexpected("KDE's global shortcuts did not answer: " + r.error());
    // g_variant_get writes a gboolean, which is an int, so a C++ bool would be too small here. A
    // reply of another type leaves this at TRUE.
    gboolean free = TRUE;
    if (g_variant_is_of_type(*r, G_VARIANT_TYPE("(b)"))) g_variant_get(*r, "(b)", &free);
    g_variant_unref(*r);
    if (!free) {
      const auto chord = chord_of_qt_key(qt);
      return std::unexpected(chord ? chord_taken_text(*chord) : std::string("another program holds that key"));
    }
    return {};
  }

  // A failed call or a reply of another type counts as not holding the key; register_chord then
  // just goes on to ask key_free.
  bool action_holds(const ShortcutPurpose& purpose, int qt) {
    auto r = call("shortcut", g_variant_new("(@as)", action_id(purpose)));
    if (!r) return false;
    bool holds = false;
    if (g_variant_is_of_type(*r, G_VARIANT_TYPE("(ai)"))) {
      GVariant* given = g_variant_get_child_value(*r, 0);
      const auto keys = kde_keys(given);
      holds = std::ranges::find(keys, qt) != keys.end();
      g_variant_unref(given);
    }
    g_variant_unref(*r);
    return holds;
  }

  // Runs on the bus thread and hears changes to other programs' shortcuts too, hence the component
  // check before the lock is taken.
  void on_changed(GVariant* p) {
    auto change = kde_change(p);
    if (!change || change->component != options_.component) return;
    bool ours = false;
    {
      velto_base::sync::LockGuard lock(mu_);
      for (auto& e : entries_) {
        if (e.purpose.id == change->action) {
          e.keys = change->keys;
          // The release of the old key may never come. Left true, this would make on_key drop the
          // next press as a repeat.
          e.down = false;
          ours = true;
        }
      }
    }
    if (ours) notify();
  }

  // Both key signals end here, on the bus thread. An action without an entry, for instance one
  // just unregistered, is ignored.
  void on_key(const std::string& component, const std::string& action, bool pressed) {
    if (options_.component != component) return;
    ShortcutHandler handler;
    {
      velto_base::sync::LockGuard lock(mu_);
      auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.purpose.id == action; });
      if (it == entries_.end()) return;
      // KDE repeats a held key's press; a release comes once.
      if (pressed == it->down) return;
      // Turns over just when an edge is passed on: press, press, release reaches the handler as
      // one Pressed and one Released.
      it->down = pressed;
      // Copied so that it runs without the lock: the handler may then call triggers(), which takes
      // mu_, and the entry may be replaced meanwhile.
      handler = it->handler;
    }
    if (handler) handler(pressed ? KeyEdgeKind::Pressed : KeyEdgeKind::Released, Instant::clock::now());
  }

  // Call it without mu_, since a listener may well ask triggers(), which locks.
  void notify() { changed_(); }

 public:
  // Registers `id` with the service (doRegister) and subscribes to the component's keys once.
  std::expected<void, std::string> ensure_registered(const ShortcutPurpose& purpose) {
    {
      // Recorded before the call below, so that action_id(id) can rebuild the same four strings
      // after the entry itself is erased.
      velto_base::sync::LockGuard lock(mu_);
      auto d = std::ranges::find_if(descriptions_, [&](const auto& p) { return p.first == purpose.id; });
      if (d == descriptions_.end()) {
        descriptions_.emplace_back(purpose.id, purpose.description);
      } else {
        d->second = purpose.description;
      }
    }
    auto r = call("doRegister", g_variant_new("(@as)", action_id(purpose)));
    if (!r) return std::unexpected("KDE's global shortcuts did not register the shortcut: " + r.error());
    g_variant_unref(*r);
    // The key signals come from the component's object, which serves all its actions, so one
    // subscription is enough. A failure further down leaves the flag false and the next
    // registration tries again.
    if (component_subscribed_) return {};
    auto path = call("getComponent", g_variant_new("(s)", options_.component.c_str()));
    if (!path) return std::unexpected("KDE's global shortcuts gave no component: " + path.error());
    const gchar* object = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied into a string before the reply is
    // released.
    if (g_variant_is_of_type(*path, G_VARIANT_TYPE("(o)"))) g_variant_get(*path, "(&o)", &object);
    const std::string component = object ? object : "";
    g_variant_unref(*path);
    if (component.empty()) return std::unexpected(std::string("KDE's global shortcuts gave no component"));
    thread_->run([this, &component] {
      for (const char* signal : {"globalShortcutPressed", "globalShortcutReleased"}) {
        const bool pressed = std::string_view(signal) == "globalShortcutPressed";
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            thread_->bus(), kService, kComponentInterface, signal, component.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            pressed ? &KdeShortcuts::pressed_signal : &KdeShortcuts::released_signal, this, nullptr));
      }
    });
    component_subscribed_ = true;
    return {};
  }

 private:
  // GDBus takes plain functions, so the object travels as `self`. A signal whose values are of
  // another type reads as nothing and is dropped.
  static void pressed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
                             gpointer self) {
    if (auto key = kde_key_signal(p)) static_cast<KdeShortcuts*>(self)->on_key(key->first, key->second, true);
  }
  static void released_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
                              gpointer self) {
    if (auto key = kde_key_signal(p)) static_cast<KdeShortcuts*>(self)->on_key(key->first, key->second, false);
  }

  // Being declared first it would be destroyed last, after the lock and entries its callbacks use;
  // the destructor therefore resets it by hand.
  std::unique_ptr<desktop::BusThread> thread_;
  const KGlobalAccelOptions options_;
  // Touched on the bus thread only.
  std::vector<guint> subscriptions_;
  bool component_subscribed_ = false;
  mutable velto_base::sync::Mutex mu_;
  std::vector<Entry> entries_ VELTO_GUARDED_BY(mu_);
  // Purpose id and description. Pairs stay after unregister_chord, as the setInactive call there
  // still looks them up.
  std::vector<std::pair<std::string, std::string>> descriptions_ VELTO_GUARDED_BY(mu_);
  // Purpose id to the Qt key it was first registered with in this run; later chords do not
  // overwrite it.
  std::map<std::string, int> first_keys_ VELTO_GUARDED_BY(mu_);
  ChangeCallback changed_;
};

}  // namespace kga
}  // namespace

// Alt+Shift+M gives 0x4d | 0x02000000 | 0x08000000 = 0x0a00004d. Super is the modifier Qt calls
// Meta.
std::optional<int> qt_key_of(const Chord& chord) {
  auto code = kga::qt_code(chord.key);
  if (!code) return std::nullopt;
  int key = *code;
  if (chord.modifiers & modifier::Shift) key |= kga::kShift;
  if (chord.modifiers & modifier::Control) key |= kga::kControl;
  if (chord.modifiers & modifier::Alt) key |= kga::kAlt;
  if (chord.modifiers & modifier::Super) key |= kga::kMeta;
  return key;
}

// The modifiers are read from the whole `key`, as key_of_qt drops them from its own copy.
// 0x11000038 loses 0x10000000 and leaves 0x01000038, which is F9, and the bit dropped comes back
// as Super.
std::optional<Chord> chord_of_qt_key(int key) {
  auto code = kga::key_of_qt(key);
  if (!code) return std::nullopt;
  Chord chord{0, *code};
  if (key & kga::kShift) chord.modifiers |= modifier::Shift;
  if (key & kga::kControl) chord.modifiers |= modifier::Control;
  if (key & kga::kAlt) chord.modifiers |= modifier::Alt;
  if (key & kga::kMeta) chord.modifiers |= modifier::Super;
  return chord;
}

bool kglobalaccel_in_compositor() {
  auto connection = bus::open_session_bus();
  if (!connection) return false;
  const std::string accel = bus::name_owner(*connection, kga::kService);
  const std::string kwin = bus::name_owner(*connection, "org.kde.KWin");
  g_dbus_connection_close_sync(*connection, nullptr, nullptr);
  g_object_unref(*connection);
  // Two names without an owner would both be empty and so equal; the first test keeps that from
  // counting as a match.
  return !accel.empty() && accel == kwin;
}

std::expected<std::shared_ptr<GlobalShortcuts>, std::string> open_kglobalaccel_shortcuts(KGlobalAccelOptions options) {
  auto thread = desktop::BusThread::start("velto-hotkey-kde");
  if (!thread) return std::unexpected(thread.error());
  // Checked before any object is made, so a desktop without the service gives an error here rather
  // than at the first registration.
  if (!bus::name_has_owner((*thread)->bus(), kga::kService)) {
    return std::unexpected(std::string("KDE's global shortcut service is not running"));
  }
  auto s = std::make_shared<kga::KdeShortcuts>(std::move(*thread), std::move(options));
  // Done before the caller gets the object, so a change to any shortcut registered through it is
  // heard.
  s->subscribe_changes();
  return std::shared_ptr<GlobalShortcuts>(std::move(s));
}

}  // namespace velto_platform::hotkeys
