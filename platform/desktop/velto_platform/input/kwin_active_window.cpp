/*
 * Learns the active window's class by having KWin run a small generated script that calls back
 * over D-Bus. Starting goes in a fixed order: open a private connection, export the object that
 * receives the calls, write the script, run a thread that serves the calls, and only then have
 * KWin load and start the script. The serving thread stores each reported class under a mutex, and
 * app_id() copies it out from whichever thread asks. Destruction goes the other way: stop the
 * thread, unload the script, drop the connection, delete the file.
 */
#include "velto_platform/input/kwin_active_window.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_platform/bus/portal.hpp"

namespace velto_platform::input {

namespace {
// The internals' names are the folder's (its files compile in one batch): they live apart.
namespace kwin {

constexpr const char* kService = "org.kde.KWin";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr const char* kInterface = "ai.velto.app.ActiveWindow";
constexpr const char* kObject = "/ai/velto/app/ActiveWindow";
constexpr int kCallTimeoutMs = 2000;

// The interface name here must stay equal to kInterface: the object is exported under this one,
// while the script calls the other.
const char kIntrospection[] =
    "<node><interface name='ai.velto.app.ActiveWindow'>"
    "<method name='Activated'><arg type='s' name='app_id' direction='in'/></method>"
    "</interface></node>";

// Gives a reply that the caller must unref, or null for any error, a timeout after two seconds and
// a reply of another type included. A null reply_type accepts any reply.
GVariant* call(GDBusConnection* bus, const char* path, const char* method, GVariant* args, const char* reply_type) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kService, path, kScripting, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  g_clear_error(&error);
  return reply;
}

class KwinActiveWindow final : public ActiveWindow {
 public:
  explicit KwinActiveWindow(std::string folder) : folder_(std::move(folder)) {}
  // Also cleans up after a start() that gave up halfway, so each step checks what exists.
  ~KwinActiveWindow() override {
    stopping_ = true;
    // The thread may be blocked waiting for events; the flag is set first, so that once woken it
    // sees the flag and leaves its loop.
    if (context_) g_main_context_wakeup(context_);
    worker_.stop();
    if (bus_) {
      // Must come before the connection is released, which carries this call.
      if (GVariant* r = call(bus_, "/Scripting", "unloadScript", g_variant_new("(s)", name_.c_str()), "(b)")) g_variant_unref(r);
      g_object_unref(bus_);
    }
    if (context_) g_main_context_unref(context_);
    std::error_code ec;
    std::filesystem::remove(script_, ec);
  }

  // None until the first report. After that an empty string means that KWin has no active window,
  // because the script sends '' for a null client.
  std::optional<std::string> app_id() override {
    velto_base::sync::LockGuard lock(mu_);
    return app_id_;
  }

  // On false the object is of no further use, and its destructor undoes whatever was done so far.
  bool start() {
    context_ = g_main_context_new();
    // A connection of our own: its calls from KWin are served on our thread's context.
    g_main_context_push_thread_default(context_);
    if (auto opened = bus::open_session_bus()) bus_ = *opened;
    // Has to happen while context_ is this thread's default: GDBus delivers an object's calls to
    // the context that was the default at registration.
    bool ok = bus_ != nullptr && export_object();
    // Popped before the worker starts, since a context belongs to one thread at a time and the
    // worker pushes the same one.
    g_main_context_pop_thread_default(context_);
    if (!ok) return false;
    // The script addresses this connection by its unique name, so no well-known bus name has to be
    // owned.
    const std::string me = g_dbus_connection_get_unique_name(bus_);
    // The process id keeps two running processes apart: process 4321 uses velto-active-window-4321
    // both as the script's name in KWin and, with .js, as its file.
    name_ = "velto-active-window-" + std::to_string(::getpid());
    script_ = std::filesystem::path(folder_) / (name_ + ".js");
    {
      // The block closes the file, so its text is written out before KWin is asked to read it. The
      // script's last line reports the current window, as the signal tells only of later changes.
      std::ofstream out(script_, std::ios::trunc);
      out << "function report(c) {\n"
             "  callDBus('" << me << "', '" << kObject << "', '" << kInterface
          << "', 'Activated', c ? String(c.resourceClass) : '');\n"
             "}\n"
             "workspace.clientActivated.connect(report);\n"
             "report(workspace.activeClient);\n";
      if (!out) return false;
    }
    ::chmod(script_.c_str(), 0600);
    // Started before the script is loaded, so that its immediate first report finds a thread
    // serving the context.
    auto w = velto_base::thread::Worker<>::spawn("velto-kwin-focus", [this](velto_base::thread::WorkerControl&) {
      g_main_context_push_thread_default(context_);
      while (!stopping_) g_main_context_iteration(context_, TRUE);
      g_main_context_pop_thread_default(context_);
    });
    if (!w) return false;
    worker_ = std::move(*w);
    GVariant* loaded = call(bus_, "/Scripting", "loadScript", g_variant_new("(ss)", script_.c_str(), name_.c_str()), "(i)");
    if (!loaded) return false;
    gint32 id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    // A negative id means that KWin did not take the script.
    if (id < 0) return false;
    // Runs the scripts loaded since the last start.
    if (GVariant* r = call(bus_, "/Scripting", "start", nullptr, nullptr)) g_variant_unref(r);
    return true;
  }

 private:
  bool export_object() {
    GError* error = nullptr;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!info) {
      g_clear_error(&error);
      return false;
    }
    static const GDBusInterfaceVTable vtable{
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* invocation, gpointer self) {
          // The string is borrowed from params, so it is copied into app_id_ before the handler
          // returns.
          const gchar* id = nullptr;
          g_variant_get(params, "(&s)", &id);
          auto* me = static_cast<KwinActiveWindow*>(self);
          {
            velto_base::sync::LockGuard lock(me->mu_);
            me->app_id_ = id ? id : "";
          }
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr, nullptr, {}};
    const guint registered = g_dbus_connection_register_object(bus_, kObject, info->interfaces[0], &vtable, this,
                                                               nullptr, &error);
    g_dbus_node_info_unref(info);
    g_clear_error(&error);
    // Registration returns 0 on failure.
    return registered != 0;
  }

  const std::string folder_;
  std::string name_;
  std::filesystem::path script_;
  GDBusConnection* bus_ = nullptr;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stopping_{false};
  velto_base::sync::Mutex mu_;
  std::optional<std::string> app_id_ VELTO_GUARDED_BY(mu_);
  // Declared last and so destroyed first, before the mutex and the string that its thread uses.
  velto_base::thread::Worker<> worker_;
};

}  // namespace kwin
}  // namespace

// The script name is made up and the answer does not matter: a reply of the right type, even
// false, proves that the interface is there.
bool kwin_scripting_offered() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  g_clear_error(&error);
  if (!bus) return false;
  GVariant* reply = kwin::call(bus, "/Scripting", "isScriptLoaded", g_variant_new("(s)", "velto-probe"), "(b)");
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

std::shared_ptr<ActiveWindow> watch_kwin_active_window(const std::string& folder) {
  auto w = std::make_shared<kwin::KwinActiveWindow>(folder);
  if (!w->start()) {
    velto_base::logging::warn("velto_platform::input", "KWin did not run the script that tells the active window");
    return nullptr;
  }
  return w;
}

}  // namespace velto_platform::input
