/*
 * Binds chords through the desktop's GlobalShortcuts portal, where a session takes its shortcuts
 * once. Registering and unregistering just change the entries and start a timer; the timer of the
 * last change binds the whole set in a new session on the bus thread. The portal's answer goes
 * through settle_answer, which writes the triggers and the bound flags and tells the listener. Key
 * signals reach a handler when they name the current session and a known purpose id. mu_ guards
 * the entries, session and bound flags, and is not held while waiting for the portal.
 */
#include "velto_platform/hotkeys/portal_shortcuts.hpp"

#include <algorithm>
#include <atomic>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/thread.hpp"
#include "velto_platform/desktop/bus_thread.hpp"
#include "velto_platform/hotkeys/change_callback.hpp"
#include "velto_platform/hotkeys/shortcut_answers.hpp"

namespace velto_platform::hotkeys {

// The folder's files compile in one batch: these names live apart.
namespace {
namespace gs {

constexpr const char* kInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr std::string_view kTarget = "velto_platform::hotkeys";
// Bounds CreateSession, which asks the user nothing here; BindShortcuts below waits without a
// limit.
constexpr auto kCreateBound = std::chrono::seconds(10);

// Must be owned by a shared_ptr, as schedule_bind hands a weak pointer to its timers.
class PortalShortcuts final : public GlobalShortcuts, public std::enable_shared_from_this<PortalShortcuts> {
 public:
  PortalShortcuts(std::unique_ptr<desktop::BusThread> thread, ShortcutsPortalOffer offer, PortalShortcutsOptions options)
      : thread_(std::move(thread)), offer_(offer), options_(options) {}

  // The signal callbacks hold a bare pointer to this object, so they are unsubscribed on the bus
  // thread, and the session closed, while the connection still exists.
  ~PortalShortcuts() override {
    thread_->run([this] {
      for (guint sub : subscriptions_) g_dbus_connection_signal_unsubscribe(thread_->bus(), sub);
      close_session();
    });
    // The last owner may let go on the bus thread itself (a bind's timer held the last
    // reference): that thread cannot wait for its own end, so another ends it.
    if (g_main_context_is_owner(thread_->context())) {
      // A lambda holding the unique_ptr itself could not be copied, so the thread object moves
      // into a shared holder. thread_ is empty from here on, hence the early return.
      auto doomed = std::make_shared<std::unique_ptr<desktop::BusThread>>(std::move(thread_));
      if (auto ender = velto_base::thread::spawn("velto-portal-end", [doomed] { doomed->reset(); })) ender->detach();
      return;
    }
    thread_.reset();
  }

  void subscribe() {
    thread_->run([this] {
      for (const char* signal : {"Activated", "Deactivated", "ShortcutsChanged"}) {
        // Not tied to a session, so one subscription lasts across rebinding; on_signal compares
        // the session named in the signal. The signal's name is passed on because one callback
        // serves all three.
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            thread_->bus(), bus::kPortal, kInterface, signal, bus::kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GVariant* p, gpointer self) {
              static_cast<PortalShortcuts*>(self)->on_signal(name, p);
            },
            this, nullptr));
      }
    });
  }

  // Success means the wish is noted, not that the desktop has bound it. The outcome comes later,
  // through the change callback, triggers() and facts().
  std::expected<void, std::string> register_chord(const Chord& chord, const ShortcutPurpose& purpose,
                                                  ShortcutHandler handler) override {
    {
      velto_base::sync::LockGuard lock(mu_);
      auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.purpose.id == purpose.id; });
      if (it == entries_.end()) {
        entries_.push_back(Entry{chord, purpose, std::move(handler), {}, false});
      } else {
        // Compared before the next line overwrites the old chord. While bound_ is false the same
        // chord does bind again, so asking once more serves as a retry after a refusal.
        const bool same = it->chord == chord;
        it->chord = chord;
        it->purpose = purpose;
        it->handler = std::move(handler);
        // The same shortcut asked for again binds nothing new.
        if (same && bound_) return {};
      }
    }
    schedule_bind();
    return {};
  }

  // Removing one shortcut rebinds those that are left. Removing the last leads bind_once to close
  // the session and stop there.
  std::expected<void, std::string> unregister_chord(const Chord& chord) override {
    {
      velto_base::sync::LockGuard lock(mu_);
      auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.chord == chord; });
      if (it == entries_.end()) return std::unexpected(chord_text(chord) + " is not registered");
      entries_.erase(it);
    }
    schedule_bind();
    return {};
  }

  ShortcutFacts facts() const override {
    // bound_nothing_ is written on the bus thread, so even this read needs the lock.
    velto_base::sync::LockGuard lock(mu_);
    return ShortcutFacts{"the desktop's shortcut portal", true, false, true, bound_nothing_,
                         "The desktop's shortcut portal binds a program's shortcuts once, in the desktop's own "
                         "settings, so Escape cannot cancel a recording and a key held alone (Right Ctrl, Right Alt, "
                         "Numpad Enter) cannot be watched for hold-to-talk: hold the dictate shortcut instead."};
  }

  std::vector<ShortcutTrigger> triggers() const override {
    velto_base::sync::LockGuard lock(mu_);
    std::vector<ShortcutTrigger> out;
    for (const auto& e : entries_) out.push_back(ShortcutTrigger{e.purpose.id, e.purpose.description, e.trigger});
    return out;
  }

  void on_change(std::function<void()> changed) override { changed_.set(std::move(changed)); }

 private:
  // `chord` goes to the portal as a preference; `trigger` is the desktop's own text for what it
  // chose, which may be another key.
  struct Entry {
    Chord chord;
    ShortcutPurpose purpose;
    ShortcutHandler handler;
    std::string trigger;  // what the desktop gave it; empty while it gave nothing
    bool down = false;
  };

  // Binds once no other change has come for the settling time: the last change's timer binds.
  void schedule_bind() {
    // Three quick changes make generations 1, 2 and 3. The timers of 1 and 2 find changes_ at 3
    // and do nothing; the third binds all three at once.
    const std::uint64_t generation = ++changes_;
    // Weak, so that a waiting timer does not keep the object alive. The lock() in the timer can
    // still make the bus thread the last owner, which the destructor allows for.
    std::weak_ptr<PortalShortcuts> weak = weak_from_this();
    thread_->after(options_.settle, [weak, generation] {
      auto self = weak.lock();
      if (self && self->changes_.load() == generation) self->bind();
    });
  }

  // On the bus thread. Each binding is a session of its own: a portal binds a session's
  // shortcuts once, so a changed set is bound afresh in a new session.
  void bind() {
    // Both flags belong to the bus thread, so finding binding_ set means a timer fired inside a
    // bind_once that is still waiting. It leaves a note instead of starting a second session.
    if (binding_) {
      rebind_ = true;
      return;
    }
    binding_ = true;
    do {
      // Cleared before the round, so a change that comes during it is kept for the next. Several
      // changes in one round cost one more round, not one each.
      rebind_ = false;
      bind_once();
    } while (rebind_ && !thread_->stopping());
    binding_ = false;
  }

  void bind_once() {
    // A snapshot taken under the lock, because the requests below may wait on the user. Entries
    // that change meanwhile are bound by a later round.
    std::vector<std::pair<std::string, GVariant*>> wanted;
    {
      velto_base::sync::LockGuard lock(mu_);
      for (const auto& e : entries_) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(e.purpose.description.c_str()));
        g_variant_builder_add(&props, "{sv}", "preferred_trigger", g_variant_new_string(portal_trigger(e.chord).c_str()));
        wanted.emplace_back(e.purpose.id, g_variant_builder_end(&props));
      }
    }
    // Also empties session_, so signals still coming from the old session are dropped from here
    // on.
    close_session();
    if (wanted.empty()) {
      // With no shortcuts wanted, getting none is not a failure, hence false.
      settle_answer({}, false);
      return;
    }
    auto session = create_session();
    if (!session) {
      // The values are still floating, as no builder has taken them; each is sunk and released or
      // it would leak.
      for (auto& [id, props] : wanted) g_variant_unref(g_variant_ref_sink(props));
      velto_base::logging::warn(kTarget, "the desktop's shortcut portal made no session", {{"err", session.error()}});
      settle_answer({}, true);
      return;
    }
    {
      velto_base::sync::LockGuard lock(mu_);
      // Stored before BindShortcuts is sent, so that signals naming the new session are recognised
      // as soon as they come.
      session_ = *session;
    }
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
    // "@a{sv}" takes over the floating reference, so from here the list owns the values and
    // nothing is left to release on the failure path below.
    for (auto& [id, props] : wanted) g_variant_builder_add(&list, "(s@a{sv})", id.c_str(), props);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // The same token goes into the options and to portal_request, so that both speak of one
    // request.
    const std::string token = bus::portal_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // The user may be answering the desktop's question: as long as they take.
    auto answer = desktop::portal_request(*thread_, kInterface, "BindShortcuts",
                                          g_variant_new("(oa(sa{sv})sa{sv})", session->c_str(), &list, "", &options), token,
                                          std::nullopt);
    if (!answer) {
      velto_base::logging::warn(kTarget, "the desktop's shortcut portal did not bind Velto's shortcuts", {{"err", answer.error()}});
      settle_answer({}, true);
      return;
    }
    // Stays empty when the request was refused or the answer holds no list of the expected type;
    // either way settle_answer is told that nothing was bound.
    std::vector<std::pair<std::string, std::string>> given;
    if (answer->code == 0 && answer->results) {
      if (GVariant* shortcuts = g_variant_lookup_value(answer->results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))) {
        given = portal_triggers(shortcuts);
        g_variant_unref(shortcuts);
      }
    }
    if (answer->results) g_variant_unref(answer->results);
    if (answer->code != 0) {
      velto_base::logging::warn(kTarget, answer->code == 1 ? "the user did not let the desktop bind Velto's shortcuts"
                                                           : "the desktop's shortcut portal ended the binding",
                                {{"code", answer->code}});
    }
    settle_answer(given, given.empty());
  }

  std::expected<std::string, std::string> create_session() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // Two tokens, one for the request and one for the session it creates.
    const std::string token = bus::portal_token(), session_token = bus::portal_token();
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    auto answer = desktop::portal_request(*thread_, kInterface, "CreateSession", g_variant_new("(a{sv})", &options), token,
                                          kCreateBound);
    if (!answer) return std::unexpected(answer.error());
    std::string session;
    if (answer->results) {
      // A string in some portals' answers, an object path in others'.
      GVariant* handle = g_variant_lookup_value(answer->results, "session_handle", nullptr);
      // g_variant_get_string reads both types; any other type leaves the session empty, which is
      // reported as an error below even when the code is 0.
      if (handle && (g_variant_is_of_type(handle, G_VARIANT_TYPE_STRING) ||
                     g_variant_is_of_type(handle, G_VARIANT_TYPE_OBJECT_PATH))) {
        session = g_variant_get_string(handle, nullptr);
      }
      if (handle) g_variant_unref(handle);
      g_variant_unref(answer->results);
    }
    if (answer->code != 0 || session.empty()) return std::unexpected(fmt::format("it answered {}", answer->code));
    return session;
  }

  void close_session() {
    std::string session;
    {
      velto_base::sync::LockGuard lock(mu_);
      // Taken and emptied in one step under the lock, so a session is closed once and a second
      // call finds nothing to do.
      session = std::exchange(session_, {});
    }
    if (session.empty()) return;
    // Sent without waiting for a reply, as no callback is given.
    g_dbus_connection_call(thread_->bus(), bus::kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // What the desktop gave; `nothing` when it gave none of the shortcuts asked.
  void settle_answer(const std::vector<std::pair<std::string, std::string>>& given, bool nothing) {
    {
      // The answer replaces all triggers: an entry it does not name ends up with an empty one.
      velto_base::sync::LockGuard lock(mu_);
      for (auto& e : entries_) {
        e.trigger.clear();
        for (const auto& [id, trigger] : given) {
          if (id == e.purpose.id) e.trigger = trigger;
        }
      }
      bound_ = !nothing;
      // If the last entry was removed while the portal was being asked, nothing is missing, so
      // this stays false.
      bound_nothing_ = nothing && !entries_.empty();
    }
    notify();
  }

  // Runs on the bus thread for all three signals, whichever session they name.
  void on_signal(const gchar* name, GVariant* p) {
    const std::string_view signal = name;
    if (signal == "ShortcutsChanged") {
      auto change = portal_change(p);
      bool ours = false;
      if (change) {
        velto_base::sync::LockGuard lock(mu_);
        ours = session_ == change->first;
      }
      // settle_answer takes mu_ itself, so the comparison is done in a scope of its own and the
      // call comes after it.
      if (ours) settle_answer(change->second, false);
      return;
    }
    auto key = portal_key_signal(p);
    if (!key) return;
    // ShortcutsChanged has returned above, so what is not Activated here is Deactivated.
    const bool pressed = signal == "Activated";
    ShortcutHandler handler;
    {
      velto_base::sync::LockGuard lock(mu_);
      // Drops late key signals from a session already closed by a rebinding.
      if (session_ != key->first) return;
      auto it = std::ranges::find_if(entries_, [&](const Entry& e) { return e.purpose.id == key->second; });
      // A second Activated without a Deactivated between them is dropped, so the handler sees
      // presses and releases in turn.
      if (it == entries_.end() || it->down == pressed) return;
      it->down = pressed;
      handler = it->handler;
    }
    if (handler) handler(pressed ? KeyEdgeKind::Pressed : KeyEdgeKind::Released, Instant::clock::now());
  }

  void notify() { changed_(); }

  std::unique_ptr<desktop::BusThread> thread_;
  const ShortcutsPortalOffer offer_;
  const PortalShortcutsOptions options_;
  // Raised on the caller's thread and read on the bus thread without mu_, hence atomic.
  std::atomic<std::uint64_t> changes_{0};
  // Touched on the bus thread only.
  std::vector<guint> subscriptions_;
  bool binding_ = false;
  bool rebind_ = false;
  mutable velto_base::sync::Mutex mu_;
  std::vector<Entry> entries_ VELTO_GUARDED_BY(mu_);
  std::string session_ VELTO_GUARDED_BY(mu_);
  // True after the latest answer unless it gave nothing; register_chord reads it to tell whether
  // the same chord needs binding again.
  bool bound_ VELTO_GUARDED_BY(mu_) = false;
  bool bound_nothing_ VELTO_GUARDED_BY(mu_) = false;
  ChangeCallback changed_;
};

}  // namespace gs
}  // namespace

// Ctrl+Shift+Space becomes "CTRL+SHIFT+space". The modifiers come in a fixed order, so a chord
// gives the same text each time.
std::string portal_trigger(const Chord& chord) {
  std::string out;
  if (chord.modifiers & modifier::Control) out += "CTRL+";
  if (chord.modifiers & modifier::Alt) out += "ALT+";
  if (chord.modifiers & modifier::Shift) out += "SHIFT+";
  if (chord.modifiers & modifier::Super) out += "LOGO+";
  out += keysym_name(chord.key);
  return out;
}

std::optional<ShortcutsPortalOffer> probe_shortcuts_portal() {
  auto connection = bus::open_session_bus();
  if (!connection) return std::nullopt;
  // Asked over a connection of its own, closed again below. A session without a bus and a portal
  // without this property both end as no offer.
  const auto version = bus::portal_uint_property(*connection, gs::kInterface, "version");
  g_dbus_connection_close_sync(*connection, nullptr, nullptr);
  g_object_unref(*connection);
  if (!version) return std::nullopt;
  return ShortcutsPortalOffer{*version};
}

std::expected<std::shared_ptr<GlobalShortcuts>, std::string> open_portal_shortcuts(const ShortcutsPortalOffer& offer,
                                                                                  PortalShortcutsOptions options) {
  auto thread = desktop::BusThread::start("velto-hotkey-portal");
  if (!thread) return std::unexpected(thread.error());
  auto s = std::make_shared<gs::PortalShortcuts>(std::move(*thread), offer, options);
  // Subscribed before the caller can register anything, so the signals of the first session are
  // not missed.
  s->subscribe();
  return std::shared_ptr<GlobalShortcuts>(std::move(s));
}

}  // namespace velto_platform::hotkeys
