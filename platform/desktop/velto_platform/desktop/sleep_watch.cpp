/*
 * Reports sleep and wake from logind's PrepareForSleep signal and holds a delay lock so the
 * handler can finish before the machine sleeps. watch() connects, checks that logind is there,
 * stores the handler, subscribes and then takes the lock; after that each signal calls the handler
 * and drops or retakes the lock. Signals arrive on the main context that was the thread's default
 * when watch() was called, so that context must be running. A set bus_ marks a watch in place.
 */
#include "velto_platform/desktop/sleep_watch.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "velto_base/sync/mutex.hpp"

namespace velto_platform::desktop {

namespace {

constexpr const char* kLogind = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";

class LogindSleepWatcher final : public SleepWatcher {
 public:
  explicit LogindSleepWatcher(std::string address) : address_(std::move(address)) {}

  ~LogindSleepWatcher() override {
    if (bus_) {
      // Id 0 means nothing was subscribed. This comes before the unref because it needs the
      // connection, and it ends the use of the raw self pointer given to the signal.
      if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
      g_object_unref(bus_);
    }
    release_lock();
  }

  std::expected<void, SleepWatchError> watch(std::function<void(PowerEvent)> on_event) override {
    if (bus_) return std::unexpected(SleepWatchError{SleepWatchError::Kind::AlreadyWatched, {}});
    GError* err = nullptr;
    if (address_.empty()) {
      bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &err);
    } else {
      // g_bus_get_sync does this setup itself; for a given address the flags must ask for client
      // authentication and for the greeting that registers the connection with a message bus.
      bus_ = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
    }
    if (!bus_) {
      // The build can watch sleep; this session just has no system bus to hear it on.
      std::string why = err && err->message ? err->message : "no reason given";
      g_clear_error(&err);
      return std::unexpected(SleepWatchError{SleepWatchError::Kind::Failed,
                                             "sleep and wake are not watched: the system bus could not be reached (" + why + ")"});
    }
    GVariant* owner = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kLogind),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &err);
    gboolean has = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &has);
      g_variant_unref(owner);
    }
    g_clear_error(&err);
    // A failed or timed-out call leaves has at FALSE, so it ends the same way as a missing owner.
    // Resetting bus_ lets watch() be called again later.
    if (!has) {
      g_object_unref(bus_);
      bus_ = nullptr;
      return std::unexpected(SleepWatchError{SleepWatchError::Kind::Failed,
                                             "sleep and wake are not watched: no logind answers on the system bus"});
    }
    // Stored before subscribing, so the first signal already finds its handler.
    on_event_ = std::move(on_event);
    subscription_ = g_dbus_connection_signal_subscribe(bus_, kLogind, kManager, "PrepareForSleep", kPath, nullptr,
                                                       G_DBUS_SIGNAL_FLAGS_NONE, &LogindSleepWatcher::on_signal, this,
                                                       nullptr);
    // Taken right away so that the first sleep is delayed too. A failure to get it is not
    // reported: events still come, but nothing holds the sleep back.
    take_lock();
    return {};
  }

 private:
  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        gpointer self_ptr) {
    auto* self = static_cast<LogindSleepWatcher*>(self_ptr);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean starting = FALSE;
    g_variant_get(params, "(b)", &starting);
    if (starting) {
      // The handler runs to its end inside this call, and only then is the lock dropped. Work it
      // leaves to another thread is not covered by the delay.
      self->deliver(PowerEvent::Sleep);
      // Done with the sleep: let the machine go.
      self->release_lock();
    } else {
      // The lock was given up for the last sleep, so each wake needs a new one; it is taken before
      // the handler runs, so a slow handler does not put it off.
      self->take_lock();
      self->deliver(PowerEvent::Wake);
    }
  }

  void deliver(PowerEvent e) {
    // The caller is GLib's C code, which an exception must not unwind through.
    try {
      if (on_event_) on_event_(e);
    } catch (...) {
      // The handler's failure never reaches the bus.
    }
  }

  // A delay lock gives the handler time to seal a meeting before the machine sleeps.
  void take_lock() {
    velto_base::sync::LockGuard lock(mutex_);
    // Keeps at most one lock: a second wake without a sleep between would otherwise overwrite the
    // open descriptor and leak it.
    if (lock_fd_ >= 0 || !bus_) return;
    GUnixFDList* out_fds = nullptr;
    GError* err = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kLogind, kPath, kManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Velto", "Stopping a meeting before sleep", "delay"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &out_fds, nullptr, &err);
    g_clear_error(&err);
    if (reply && out_fds) {
      gint32 index = -1;
      // The reply carries an index into the descriptor list, not a descriptor.
      g_variant_get(reply, "(h)", &index);
      // The list hands out a duplicate, so releasing the list below does not close ours. On
      // failure it gives -1, which here means no lock.
      lock_fd_ = g_unix_fd_list_get(out_fds, index, nullptr);
    }
    if (reply) g_variant_unref(reply);
    if (out_fds) g_object_unref(out_fds);
  }

  void release_lock() {
    velto_base::sync::LockGuard lock(mutex_);
    // Closing the descriptor is what tells logind that the delay is over. With none held this does
    // nothing, so it may be called repeatedly.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
  }

  std::string address_;
  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::function<void(PowerEvent)> on_event_;
  velto_base::sync::Mutex mutex_;
  int lock_fd_ VELTO_GUARDED_BY(mutex_) = -1;
};

}  // namespace

// An empty address means the system bus, any other is connected to directly. Nothing is opened
// until watch().
std::unique_ptr<SleepWatcher> logind_sleep_watcher(std::string bus_address) {
  return std::make_unique<LogindSleepWatcher>(std::move(bus_address));
}

}  // namespace velto_platform::desktop
