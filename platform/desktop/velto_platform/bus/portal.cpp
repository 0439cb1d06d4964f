#include "velto_platform/bus/portal.hpp"

#include <array>

#include <fmt/format.h>

#include "velto_base/random/ulid.hpp"

namespace velto_platform::bus {

namespace {
constexpr int kCallTimeoutMs = 2000;
constexpr int kStartTimeoutMs = 15000;
}  // namespace

std::string take_error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::expected<GDBusConnection*, std::string> open_session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return std::unexpected("there is no session bus: " + take_error_text(error));
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!bus) return std::unexpected("the session bus could not be reached: " + take_error_text(error));
  // A bus that goes away (the session ends) closes it; the program ends as its session says.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

std::string sender_path_part(GDBusConnection* bus) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return sender;
}

std::string portal_token() {
  std::array<std::uint8_t, 8> bits{};
  velto_base::random::system_random(bits);
  std::string t = "velto_";
  for (auto b : bits) t += fmt::format("{:02x}", b);
  return t;
}

std::expected<PortalAnswer, std::string> portal_request(GDBusConnection* bus, GMainContext* context, const std::atomic<bool>& stopping,
                                                       const char* interface, const char* method, GVariant* params,
                                                       const std::string& token,
                                                       std::optional<std::chrono::milliseconds> bound) {
  const std::string path = "/org/freedesktop/portal/desktop/request/" + sender_path_part(bus) + "/" + token;
  struct Answer {
    bool done = false;
    PortalAnswer value;
  } answer;
  // Subscribed before the call, so that an answer that comes at once is not missed; any sender,
  // since the portal answers from its unique name and the path is ours alone.
  const guint sub = g_dbus_connection_signal_subscribe(
      bus, nullptr, "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p, gpointer data) {
        auto* a = static_cast<Answer*>(data);
        if (a->done || !g_variant_is_of_type(p, G_VARIANT_TYPE("(ua{sv})"))) return;
        g_variant_get(p, "(u@a{sv})", &a->value.code, &a->value.results);
        a->done = true;
      },
      &answer, nullptr);
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, interface, method, params, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) {
    g_dbus_connection_signal_unsubscribe(bus, sub);
    return std::unexpected(take_error_text(error));
  }
  g_variant_unref(reply);
  GSource* timeout = nullptr;
  bool timed_out = false;
  if (bound) {
    timeout = g_timeout_source_new(static_cast<guint>(bound->count()));
    g_source_set_callback(
        timeout,
        [](gpointer flag) {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &timed_out, nullptr);
    g_source_attach(timeout, context);
  }
  while (!answer.done && !timed_out && !stopping.load()) g_main_context_iteration(context, TRUE);
  if (timeout) {
    g_source_destroy(timeout);
    g_source_unref(timeout);
  }
  g_dbus_connection_signal_unsubscribe(bus, sub);
  if (!answer.done) {
    return std::unexpected(std::string(timed_out ? "the desktop portal did not answer" : "Velto stopped before the desktop answered"));
  }
  return answer.value;
}

std::optional<std::uint32_t> portal_uint_property(GDBusConnection* bus, const char* interface, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"),
                                                G_DBUS_CALL_FLAGS_NONE, kStartTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return std::nullopt;
  }
  GVariant* inner = nullptr;
  g_variant_get(reply, "(v)", &inner);
  std::optional<std::uint32_t> out;
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(inner);
  g_variant_unref(inner);
  g_variant_unref(reply);
  return out;
}

std::string name_owner(GDBusConnection* bus, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                                                &error);
  if (!reply) {
    g_clear_error(&error);
    return {};
  }
  const gchar* owner = nullptr;
  g_variant_get(reply, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(reply);
  return out;
}

bool name_has_owner(GDBusConnection* bus, const char* name) { return !name_owner(bus, name).empty(); }

}  // namespace velto_platform::bus
