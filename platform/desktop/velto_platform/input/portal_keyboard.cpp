/*
 * Sends key codes through the desktop's remote-desktop portal. Building the keyboard returns at
 * once, while a worker thread goes through the portal's handshake (CreateSession, SelectDevices,
 * Start), which can last as long as the user takes to answer. Callers meet that thread through one
 * state, guarded by a mutex and announced by a condition variable: a key waits a bounded time for
 * the session, then goes out as a blocking D-Bus call. When the portal can keep its permission, a
 * token saved in a file is offered at the next start.
 */
#include "velto_platform/input/portal_keyboard.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>

#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/thread/worker.hpp"
#include "velto_platform/bus/portal.hpp"

namespace velto_platform::input {

// The internals' names are the folder's (its files compile in one batch): they live apart.
namespace {
namespace portal {

constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr std::string_view kTarget = "velto_platform::input";
constexpr int kCallTimeoutMs = 2000;

// The process-wide shared connection, with a reference that the caller must drop; null when there
// is no session bus.
GDBusConnection* session_bus() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (error) g_error_free(error);
  return bus;
}

// Reads the first line only. No path, a missing file and an empty file all give an empty string,
// which start() takes as having no token to offer.
std::string read_token(const std::filesystem::path& file) {
  if (file.empty()) return {};
  std::ifstream in(file);
  std::string token;
  std::getline(in, token);
  return token;
}

// An empty token leaves the file as it was, so an answer without a token does not erase the
// earlier one.
void keep_token(const std::filesystem::path& file, const std::string& token) {
  if (file.empty() || token.empty()) return;
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  const auto tmp = file.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << token << "\n";
    if (!out) return;
  }
  ::chmod(tmp.c_str(), 0600);
  // Renaming replaces the old token in one step: a reader finds the earlier token or the new one,
  // not half of it.
  std::filesystem::rename(tmp, file, ec);
  if (ec) velto_base::logging::warn(kTarget, "could not keep the remote-desktop portal's restore token", {{"err", ec.message()}});
}

// Starting goes to Running or Failed, and Running can still go to Failed when the desktop closes
// the session. Nothing leaves Failed.
enum class State : std::uint8_t { Starting, Running, Failed };

class PortalKeyboard final : public CodeKeyboard {
 public:
  // Does not throw or report when the bus or the thread is lacking: the object is then built in
  // the Failed state, and each key returns the reason. That is why the destructor checks context_
  // and bus_ for null.
  PortalKeyboard(RemoteDesktopOffer offer, PortalKeyboardOptions options)
      : offer_(offer), options_(std::move(options)), bus_(session_bus()) {
    if (!bus_) {
      fail("there is no session bus to reach the desktop portal");
      return;
    }
    context_ = g_main_context_new();
    auto w = velto_base::thread::Worker<>::spawn("velto-portal-keys",
                                                 [this](velto_base::thread::WorkerControl& c) { run(c); });
    if (!w) {
      fail(w.error());
      return;
    }
    worker_ = std::move(*w);
  }
  ~PortalKeyboard() override {
    // Set before the wakeup, so that the loop in run() sees it as soon as its blocked iteration
    // returns.
    stopping_ = true;
    if (context_) g_main_context_wakeup(context_);
    worker_.stop();
    std::string session;
    {
      velto_base::sync::LockGuard lock(mu_);
      session = session_;
    }
    if (!session.empty()) {
      // Close is sent without waiting for an answer; the flush makes sure that it has left before
      // the reference to the connection is dropped.
      g_dbus_connection_call(bus_, bus::kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
                             nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
      g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
    }
    if (context_) g_main_context_unref(context_);
    if (bus_) g_object_unref(bus_);
  }

  // Once the session has started or failed, the wait ends at once, so only keys sent during the
  // handshake are held up, by at most wait_for_session. A timeout is not final: a later key may
  // find the session running.
  std::expected<void, std::string> key_code(std::uint32_t code, bool down) override {
    std::string session;
    {
      velto_base::sync::UniqueLock lock(mu_);
      cv_.wait_for(lock.native(), options_.wait_for_session, [&]() VELTO_REQUIRES(mu_) { return state_ != State::Starting; });
      if (state_ == State::Starting) {
        return std::unexpected(std::string("the desktop has not yet allowed Velto to send keys through its "
                                           "remote-desktop portal"));
      }
      if (state_ == State::Failed) return std::unexpected(failure_);
      // Copied so that the D-Bus call below, which can take two seconds, runs without the lock;
      // holding it would block fail() and the handshake.
      session = session_;
    }
    GError* error = nullptr;
    // The method's signature demands an options dictionary, so an empty one is passed.
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    // A press is sent as 1 and a release as 0, so one full keystroke takes two calls, each waiting
    // for the portal's reply.
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, bus::kPortal, bus::kPortalPath, kRemoteDesktop, "NotifyKeyboardKeycode",
        g_variant_new("(oa{sv}iu)", session.c_str(), &none, static_cast<gint32>(code), down ? 1u : 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) return std::unexpected("the desktop's remote-desktop portal refused the key: " + bus::take_error_text(error));
    g_variant_unref(reply);
    return {};
  }

  // None means that keys can be sent; otherwise the text says why not. A bound of zero just reads
  // the present state.
  std::optional<std::string> ready(std::chrono::milliseconds bound) {
    velto_base::sync::UniqueLock lock(mu_);
    cv_.wait_for(lock.native(), bound, [&]() VELTO_REQUIRES(mu_) { return state_ != State::Starting; });
    if (state_ == State::Running) return std::nullopt;
    if (state_ == State::Starting) return std::string("the desktop has not answered yet");
    return failure_;
  }

 private:
  // The first reason is kept. If the user refuses and the session is then closed as well, callers
  // still read about the refusal. Waiting callers are woken instead of sitting out their bound.
  void fail(std::string why) {
    velto_base::sync::LockGuard lock(mu_);
    if (state_ == State::Failed) return;
    state_ = State::Failed;
    failure_ = std::move(why);
    cv_.notify_all();
  }

  // Calls a portal method that answers through a Request object and waits for its Response, as
  // long as the user takes to answer the desktop's question.
  std::expected<GVariant*, std::string> request(const char* method, GVariant* params, const std::string& token) {
    auto answer = bus::portal_request(bus_, context_, stopping_, kRemoteDesktop, method, params, token, std::nullopt);
    if (!answer) return std::unexpected(answer.error());
    // Code 0 is success and 1 is the user's refusal; other codes mean that the request ended in
    // another way. The results are released here on failure, while on success the caller must
    // unref them.
    if (answer->code != 0) {
      if (answer->results) g_variant_unref(answer->results);
      return std::unexpected(std::string(answer->code == 1 ? "you did not allow Velto to send keys through the desktop's "
                                                             "remote-desktop portal"
                                                           : "the desktop's remote-desktop portal ended Velto's request"));
    }
    return answer->results;
  }

  // The context is made the thread's default before start(), because the signal subscription made
  // there is delivered to the default context of that moment. The loop runs on after the
  // handshake, as later signals arrive only while the context is iterated.
  void run(velto_base::thread::WorkerControl&) {
    g_main_context_push_thread_default(context_);
    if (auto why = start()) {
      fail(*why);
      velto_base::logging::warn(kTarget, "the remote-desktop portal gives no keys", {{"err", *why}});
    }
    while (!stopping_) g_main_context_iteration(context_, TRUE);
    g_main_context_pop_thread_default(context_);
  }

  // The session's handshake; the reason when it did not start.
  std::optional<std::string> start() {
    GVariantBuilder b;
    // Each request has a token of its own, given to the portal in the options and to request() as
    // well, so that both sides mean the same Request object.
    const std::string session_token = bus::portal_token(), t1 = bus::portal_token();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t1.c_str()));
    g_variant_builder_add(&b, "{sv}", "session_handle_token", g_variant_new_string(session_token.c_str()));
    // Building the parameters uses up the builder, which is why the same b is initialised again
    // for each later request.
    auto created = request("CreateSession", g_variant_new("(a{sv})", &b), t1);
    if (!created) return "the desktop's remote-desktop portal could not make a session: " + created.error();
    const char* handle = nullptr;
    std::string session;
    // The handle points into the reply, so it is copied before the reply is released.
    if (g_variant_lookup(*created, "session_handle", "&s", &handle)) session = handle;
    g_variant_unref(*created);
    if (session.empty()) return std::string("the desktop's remote-desktop portal made no session");
    {
      // Stored as soon as it is known, so that the destructor closes the session even when a later
      // step fails.
      velto_base::sync::LockGuard lock(mu_);
      session_ = session;
    }
    g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.freedesktop.portal.Session", "Closed", session.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer self) {
          static_cast<PortalKeyboard*>(self)->fail("the desktop ended Velto's remote-desktop session");
        },
        this, nullptr);

    const std::string t2 = bus::portal_token();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t2.c_str()));
    // Bit 1 asks for a keyboard and nothing else; the same bit is tested in the answer to Start.
    g_variant_builder_add(&b, "{sv}", "types", g_variant_new_uint32(1));
    if (offer_.keeps_permission()) {
      // Kept until the user takes it back.
      g_variant_builder_add(&b, "{sv}", "persist_mode", g_variant_new_uint32(2));
      // Without a saved token the portal is still asked to keep the permission, and the token in
      // its answer serves the next start.
      if (const std::string token = read_token(options_.token_file); !token.empty()) {
        g_variant_builder_add(&b, "{sv}", "restore_token", g_variant_new_string(token.c_str()));
      }
    }
    auto selected = request("SelectDevices", g_variant_new("(oa{sv})", session.c_str(), &b), t2);
    if (!selected) return "the desktop's remote-desktop portal offered no keyboard: " + selected.error();
    g_variant_unref(*selected);

    const std::string t3 = bus::portal_token();
    g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&b, "{sv}", "handle_token", g_variant_new_string(t3.c_str()));
    // The empty string is the parent window: the portal's dialog is tied to none.
    auto started = request("Start", g_variant_new("(osa{sv})", session.c_str(), "", &b), t3);
    if (!started) return started.error();
    // Stays 0 when the answer lacks the entry, which then counts as no keyboard. With 3 the test
    // below gives 3 & 1 = 1 and goes on; with 2 it gives 0 and the start fails.
    std::uint32_t devices = 0;
    (void)g_variant_lookup(*started, "devices", "u", &devices);
    const char* token = nullptr;
    // The token also points into the reply and is saved before the reply is released. Each new one
    // replaces the last.
    if (g_variant_lookup(*started, "restore_token", "&s", &token) && token) keep_token(options_.token_file, token);
    g_variant_unref(*started);
    if ((devices & 1u) == 0) return std::string("the desktop's remote-desktop portal gave Velto no keyboard");
    velto_base::sync::LockGuard lock(mu_);
    // A session closed in the meantime has already set Failed, and that must not be turned back
    // into Running.
    if (state_ == State::Starting) state_ = State::Running;
    cv_.notify_all();
    return std::nullopt;
  }

  const RemoteDesktopOffer offer_;
  const PortalKeyboardOptions options_;
  // Set before the constructor's body runs and never changed, so both threads use it without the
  // lock.
  GDBusConnection* const bus_;
  GMainContext* context_ = nullptr;
  std::atomic<bool> stopping_{false};
  velto_base::sync::Mutex mu_;
  State state_ VELTO_GUARDED_BY(mu_) = State::Starting;
  std::string session_ VELTO_GUARDED_BY(mu_);
  std::string failure_ VELTO_GUARDED_BY(mu_);
  std::condition_variable cv_;
  // Last member, so it is destroyed before the state, mutex and condition variable that its thread
  // uses.
  velto_base::thread::Worker<> worker_;
};

}  // namespace portal
}  // namespace

// A missing version means no portal, and the second property is then not asked for. A portal that
// gives a version but no device types is still returned, with types 0.
std::optional<RemoteDesktopOffer> probe_remote_desktop_portal() {
  GDBusConnection* connection = portal::session_bus();
  if (!connection) return std::nullopt;
  const auto version = bus::portal_uint_property(connection, portal::kRemoteDesktop, "version");
  const auto types = version ? bus::portal_uint_property(connection, portal::kRemoteDesktop, "AvailableDeviceTypes") : std::nullopt;
  g_object_unref(connection);
  if (!version) return std::nullopt;
  return RemoteDesktopOffer{*version, types.value_or(0)};
}

std::shared_ptr<CodeKeyboard> open_portal_keyboard(const RemoteDesktopOffer& offer, PortalKeyboardOptions options) {
  return std::make_shared<portal::PortalKeyboard>(offer, std::move(options));
}

// A keyboard of another kind has no permission to wait for and counts as ready.
std::optional<std::string> portal_keyboard_ready(CodeKeyboard& keyboard, std::chrono::milliseconds bound) {
  auto* p = dynamic_cast<portal::PortalKeyboard*>(&keyboard);
  if (!p) return std::nullopt;
  return p->ready(bound);
}

}  // namespace velto_platform::input
