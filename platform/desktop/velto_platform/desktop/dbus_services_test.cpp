// The notifier and the sleep watcher against stand-ins for the notification server and logind,
// served on the private session bus of the tests.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/notifier.hpp"
#include "velto_platform/desktop/sleep_watch.hpp"

namespace velto_platform::desktop {
namespace {

// A D-Bus service with one object, served from its own thread and main context.
class FakeService {
 public:
  using Handler = std::function<void(const std::string& method, GVariant* params, GDBusMethodInvocation* inv)>;

  // Returns only after the thread has tried to register the object and request the name, so a test
  // can call the service straight away. `name` and `path` are kept as bare pointers and must
  // outlive the service; the tests pass string literals.
  FakeService(const char* name, const char* path, const char* xml, Handler handler)
      : name_(name), path_(path), handler_(std::move(handler)) {
    node_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] {
      // GDBus delivers method calls to the context that is the thread default when the object is
      // registered, so this push has to come first.
      g_main_context_push_thread_default(ctx_);
      GError* err = nullptr;
      const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
      // A connection separate from the process's shared one, so calls from the code under test
      // really travel over the bus. The flags make it authenticate as a client and register with
      // the bus daemon.
      bus_ = g_dbus_connection_new_for_address_sync(
          address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &err);
      g_clear_error(&err);
      static const GDBusInterfaceVTable vtable = {&FakeService::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus_, path_, node_->interfaces[0], &vtable, this, nullptr, &err);
      g_clear_error(&err);
      // The name is requested after the object is registered: a client that can find the name can
      // also reach the object.
      GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name_, 4u),
                                                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (r) g_variant_unref(r);
      g_clear_error(&err);
      ready.set_value();
      g_main_loop_run(loop_);
      g_object_unref(bus_);
      g_main_context_pop_thread_default(ctx_);
    });
    started.wait();
  }

  ~FakeService() {
    // The quit is queued in the context rather than called directly. `ready` is set before
    // g_main_loop_run(), and a direct quit arriving in between would be lost, leaving join() to
    // wait for ever.
    g_main_context_invoke(ctx_, [](gpointer l) -> gboolean { g_main_loop_quit(static_cast<GMainLoop*>(l)); return G_SOURCE_REMOVE; },
                          loop_);
    // The thread uses the loop, the context and the node info until it ends, so they are released
    // only after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
    g_dbus_node_info_unref(node_);
  }

  // Called from the test's thread. With no destination the signal is a broadcast, and the flush
  // sends it out before the test starts to wait for its effect.
  void emit(const char* iface, const char* signal, GVariant* params) {
    g_dbus_connection_emit_signal(bus_, nullptr, path_, iface, signal, params, nullptr);
    g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  }

 private:
  // Runs on the service's thread, so whatever a handler shares with the test body needs a lock or
  // an atomic.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer self) {
    static_cast<FakeService*>(self)->handler_(method, params, inv);
  }

  const char* name_;
  const char* path_;
  Handler handler_;
  GDBusNodeInfo* node_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::thread thread_;
};

// Runs the default main context until `done` holds (the watcher and libnotify deliver there).
template <class F>
bool spin_until(F done) {
  // At most 3000 rounds with a 5 ms sleep each, so a condition that never holds fails after about
  // 15 seconds instead of hanging the test run.
  for (int i = 0; i < 3000 && !done(); ++i) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// GDBus checks calls and replies against these signatures, so they must agree with the format
// strings used in answer().
constexpr const char* kNotificationsXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
</interface></node>)";

// Owns copies of one Notify call's arguments, since the strings read from the message are only
// borrowed. `replaces` is 0 when the notice takes nobody's place.
struct NotifyCall {
  std::string app, summary, body, desktop_entry;
  std::vector<std::string> actions;
  guint32 replaces = 0;
};

// A notification server that offers `caps` and keeps every notice it is sent.
struct FakeNotificationServer {
  explicit FakeNotificationServer(std::vector<const gchar*> caps)
      : capabilities(std::move(caps)),
        service("org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationsXml,
                [this](const std::string& method, GVariant* p, GDBusMethodInvocation* inv) { answer(method, p, inv); }) {}

  void answer(const std::string& method, GVariant* p, GDBusMethodInvocation* inv) {
    if (method == "GetCapabilities") {
      // Copied under the lock and answered outside it; the terminating null that "^as" needs goes
      // on the copy, so the stored list stays clean for the next query.
      std::vector<const gchar*> caps;
      {
        velto_base::sync::LockGuard lock(m);
        caps = capabilities;
      }
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps.data()));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "velto", "1", "1.2"));
    } else if (method == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter* actions;
      GVariant* hints;
      gint32 timeout;
      // "&s" borrows strings from the message, while the iterator and the hints come back owned
      // and are freed below.
      g_variant_get(p, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      NotifyCall c{app, summary, body, {}, {}, replaces};
      const gchar* a;
      while (g_variant_iter_next(actions, "&s", &a)) c.actions.push_back(a);
      g_variant_iter_free(actions);
      // Stays null if the hint is missing, which leaves desktop_entry empty and lets the test's
      // comparison fail plainly.
      const gchar* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) c.desktop_entry = entry;
      g_variant_unref(hints);
      guint32 id = 0;
      {
        velto_base::sync::LockGuard lock(m);
        calls.push_back(std::move(c));
        // Counts up before use, so the first id is 1 and 0 stays free to mean "no notice". A
        // replacing notice gets a new id here as well.
        id = ++last_id;
      }
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
    } else {
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  velto_base::sync::Mutex m;
  std::vector<const gchar*> capabilities VELTO_GUARDED_BY(m);
  std::vector<NotifyCall> calls VELTO_GUARDED_BY(m);
  guint32 last_id VELTO_GUARDED_BY(m) = 0;
  // Declared last on purpose: its thread calls answer(), so the mutex and the lists must exist
  // before it starts, and it is destroyed, joining the thread, before they are.
  FakeService service;
};

TEST(Notifier, ANoticeReachesTheServerUnderTheProductsNameAndItsActionComesBack) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "needs the private session bus (scripts/with_services.sh)";
  // Titles are plain text everywhere; bodies are markup only where the server says so.
  struct Case {
    std::vector<const gchar*> caps;
    const char* body;
  };
  // The same body goes in twice. With "body-markup" it must arrive escaped, so its literal "&amp;"
  // becomes "&amp;amp;"; without it, the text must arrive untouched.
  const Case cases[] = {
      {{"actions", "body", "body-markup"}, "Starts at 9 &lt;script&gt;&amp;amp;"},
      {{"actions", "body"}, "Starts at 9 <script>&amp;"},
  };
  // One server for both: the notifier library keeps talking to the first one it found.
  FakeNotificationServer server({});
  auto notifier = libnotify_notifier("Velto");
  for (const auto& c : cases) {
    {
      velto_base::sync::LockGuard lock(server.m);
      // Changed while the notifier lives: the second case passes only if the capabilities are
      // asked for again, not remembered from the first.
      server.capabilities = c.caps;
      server.calls.clear();
    }
    std::vector<std::string> activations;
    OsNotice notice{"Meeting <b>\"Q3\" & plans</b>", "Starts at 9 <script>&amp;", std::string("Record meeting"),
                    std::nullopt};
    auto shown = notifier->show(notice, "ai.velto.app", [&](std::string_view arg) { activations.emplace_back(arg); });
    ASSERT_TRUE(shown) << shown.error().message();
    {
      velto_base::sync::LockGuard lock(server.m);
      ASSERT_EQ(server.calls.size(), 1u);
      EXPECT_EQ(server.calls[0].app, "Velto");
      EXPECT_EQ(server.calls[0].desktop_entry, "ai.velto.app");
      EXPECT_EQ(server.calls[0].summary, "Meeting <b>\"Q3\" & plans</b>");
      EXPECT_EQ(server.calls[0].body, c.body);
      // The server receives a flat list of id and label pairs: "default" with "Open", then "open"
      // with the label from the notice.
      EXPECT_EQ(server.calls[0].actions, (std::vector<std::string>{"default", "Open", "open", "Record meeting"}));
    }
    guint32 id = 0;
    {
      velto_base::sync::LockGuard lock(server.m);
      id = server.last_id;
    }
    // The signal has to carry the id the server gave this notice, and its action key is what the
    // callback should receive.
    server.service.emit("org.freedesktop.Notifications", "ActionInvoked", g_variant_new("(us)", id, "open"));
    EXPECT_TRUE(spin_until([&] { return !activations.empty(); }));
    EXPECT_EQ(activations, std::vector<std::string>{"open"});
  }
  // A notice takes the place of the earlier one of its tag; one without a tag, or of another
  // tag, stands beside.
  {
    velto_base::sync::LockGuard lock(server.m);
    server.calls.clear();
  }
  std::vector<guint32> ids;
  // The two cases above used ids 1 and 2, so these four notices get 3, 4, 5 and 6. The third
  // shares its tag with the first and must therefore replace 3; the others send 0.
  for (std::optional<std::string> tag : {std::optional<std::string>("velto-update"), std::optional<std::string>(),
                                         std::optional<std::string>("velto-update"), std::optional<std::string>("other")}) {
    OsNotice notice{"Velto 2.11 is ready", "Click to see what's new.", std::nullopt, std::nullopt, tag};
    auto shown = notifier->show(notice, "ai.velto.app", nullptr);
    ASSERT_TRUE(shown) << shown.error().message();
    // Released at the end of each round. Held across the next show(), it would block answer() on
    // the service's thread and the reply would never come.
    velto_base::sync::LockGuard lock(server.m);
    ids.push_back(server.last_id);
  }
  velto_base::sync::LockGuard lock(server.m);
  ASSERT_EQ(server.calls.size(), 4u);
  EXPECT_EQ(server.calls[0].replaces, 0u);
  EXPECT_EQ(server.calls[1].replaces, 0u);
  EXPECT_EQ(server.calls[2].replaces, ids[0]);
  EXPECT_EQ(server.calls[3].replaces, 0u);
}

TEST(Notifier, LongOutsideTextIsCut) {
  std::string title(500, 'a');
  // The ellipsis counts towards the limit: 500 letters become kNoticeTitleMax - 1 letters and the
  // mark.
  std::string cut = notice_text(title, kNoticeTitleMax);
  EXPECT_EQ(cut, std::string(kNoticeTitleMax - 1, 'a') + "\u2026");
  // A byte that is not valid UTF-8 becomes the replacement character; the markup form also escapes
  // the "<".
  EXPECT_EQ(notice_text("\xff<", 10), "\ufffd<");
  EXPECT_EQ(notice_markup_text("\xff<", 10), "\ufffd&lt;");
  // Cut by characters, not bytes, and never inside one.
  EXPECT_EQ(notice_markup_text("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9\u2026");
}

constexpr const char* kLogindXml = R"(<node><interface name="org.freedesktop.login1.Manager">
  <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="h" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface></node>)";

// Follows the delay lock through one sleep cycle by counting Inhibit calls: one when watching
// starts, a second after the wake. The unsupported case has to run first, while the name has no
// owner yet.
TEST(SleepWatch, PrepareForSleepBecomesSleepAndWake) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address) GTEST_SKIP() << "needs the private session bus (scripts/with_services.sh)";
  {
    // Nobody answers as logind: unsupported.
    auto none = logind_sleep_watcher(address);
    auto r = none->watch([](PowerEvent) {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "sleep notifications are not supported in this build");
  }
  // Atomic because the handler raises it on the service's thread while the test reads it; declared
  // before the service so that it outlives that thread.
  std::atomic<int> inhibits{0};
  FakeService logind("org.freedesktop.login1", "/org/freedesktop/login1", kLogindXml,
                     [&](const std::string& method, GVariant*, GDBusMethodInvocation* inv) {
                       if (method != "Inhibit") return g_dbus_method_invocation_return_value(inv, nullptr);
                       int fds[2];
                       if (::pipe(fds) != 0) return;
                       // The list takes over the read end, so only the write end is closed here.
                       // The "(h)" value 0 in the reply is an index into this list, not a
                       // descriptor number.
                       GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[0], 1);
                       ::close(fds[1]);
                       ++inhibits;
                       g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), list);
                       g_object_unref(list);
                     });
  auto watcher = logind_sleep_watcher(address);
  std::vector<PowerEvent> events;
  ASSERT_TRUE(watcher->watch([&](PowerEvent e) { events.push_back(e); }));
  // Checked without running the main context, so watch() must have taken the lock before it
  // returned.
  EXPECT_EQ(inhibits.load(), 1);  // a delay lock is held while awake
  auto again = watcher->watch([](PowerEvent) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "sleep notifications are already watched");

  logind.emit("org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", TRUE));
  // Waiting for the first event before sending the second ties each event to its own signal.
  ASSERT_TRUE(spin_until([&] { return events.size() == 1; }));
  logind.emit("org.freedesktop.login1.Manager", "PrepareForSleep", g_variant_new("(b)", FALSE));
  ASSERT_TRUE(spin_until([&] { return events.size() == 2; }));
  EXPECT_EQ(events, (std::vector{PowerEvent::Sleep, PowerEvent::Wake}));
  EXPECT_TRUE(spin_until([&] { return inhibits.load() == 2; }));  // taken again after the wake
}

}  // namespace
}  // namespace velto_platform::desktop
