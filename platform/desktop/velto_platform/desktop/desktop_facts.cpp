/*
 * Answers questions about the user's desktop: light or dark applications, the user's full name,
 * and opening a URL with the default handler. The colour scheme comes from the settings portal if
 * it states a preference, and otherwise from GNOME's setting. An empty optional means the system
 * gave no usable answer, and callers keep their own default. The calls are synchronous, and the
 * portal read waits at most 1000 ms for its reply.
 */
#include "velto_platform/desktop/desktop_facts.hpp"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace velto_platform::desktop {

namespace {

// org.freedesktop.appearance color-scheme: 0 no preference, 1 dark, 2 light.
std::optional<std::uint32_t> portal_color_scheme() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    g_clear_error(&err);
    return std::nullopt;
  }
  // NO_AUTO_START keeps this query from launching a portal that is not running; the call then
  // fails and the GNOME setting decides.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
      "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), nullptr,
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    g_clear_error(&err);
    return std::nullopt;
  }
  std::optional<std::uint32_t> out;
  GVariant* v = nullptr;
  g_variant_get(reply, "(v)", &v);
  // The portal wraps the value once more (a variant in a variant).
  while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(v);
    g_variant_unref(v);
    v = inner;
  }
  // The type is checked first because reading a variant as the wrong type is a GLib error; another
  // type counts as no answer.
  if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) out = g_variant_get_uint32(v);
  if (v) g_variant_unref(v);
  g_variant_unref(reply);
  return out;
}

std::optional<bool> gnome_color_scheme() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return std::nullopt;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
  if (!schema) return std::nullopt;
  std::optional<bool> out;
  if (g_settings_schema_has_key(schema, "color-scheme")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    gchar* value = g_settings_get_string(settings, "color-scheme");
    std::string v = value ? value : "";
    g_free(value);
    g_object_unref(settings);
    // "default" counts as light, so GNOME without a preference still yields an answer; an unknown
    // value yields none.
    if (v == "prefer-dark") out = false;
    else if (v == "prefer-light" || v == "default") out = true;
  }
  g_settings_schema_unref(schema);
  return out;
}

}  // namespace

std::optional<bool> apps_use_light_theme() {
  // A portal value of 0, or one not known here, falls through to GNOME like a failed call.
  if (auto scheme = portal_color_scheme()) {
    if (*scheme == 1) return false;
    if (*scheme == 2) return true;
  }
  return gnome_color_scheme();
}

std::optional<std::string> os_user_display_name() {
  // sysconf() returns -1 when the system names no limit, hence the fallback size. The strings in
  // `pw` point into `buf`, so the name is copied out before it goes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !pw.pw_gecos) {
    return std::nullopt;
  }
  // The full name is the GECOS field's first comma-separated part.
  std::string gecos = pw.pw_gecos;
  // "Full Name,Room 5" gives "Full Name"; without a comma, find() returns npos and substr() keeps
  // the whole field.
  std::string name = gecos.substr(0, gecos.find(','));
  if (name.empty()) return std::nullopt;
  return name;
}

namespace {

class SystemOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(std::string_view url) override {
    GError* err = nullptr;
    std::string u(url);
    if (!g_app_info_launch_default_for_uri(u.c_str(), nullptr, &err)) {
      std::string text = err ? err->message : "no handler";
      g_clear_error(&err);
      return std::unexpected(text);
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<Opener> system_opener() { return std::make_unique<SystemOpener>(); }

}  // namespace velto_platform::desktop
