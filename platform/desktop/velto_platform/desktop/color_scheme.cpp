/*
 * Keeps GTK's prefer-dark switch equal to the desktop's colour scheme. The constructor subscribes
 * to two sources of change, the settings portal's signal and GNOME's GSettings key, and then
 * applies the scheme once. Both callbacks only trigger refresh(), which asks
 * apps_use_light_theme() afresh, so the value carried by a signal is never used. If GTK_THEME is
 * set and not empty, nothing is subscribed and refresh() does nothing.
 */
#include "velto_platform/desktop/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string_view>

#include "velto_platform/desktop/desktop_facts.hpp"

namespace velto_platform::desktop {

struct ColorSchemeFollower::State {
  GDBusConnection* bus = nullptr;
  guint portal_signal = 0;
  GSettings* gnome = nullptr;
  gulong gnome_changed = 0;
  // A theme named in GTK_THEME is the user's explicit choice for this program: it stays.
  bool theme_forced = false;
};

namespace {

void on_portal_setting(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer self) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // `ns` and `key` point into `params`, so they outlive the release of `value`, which is a
  // reference of its own.
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (value) g_variant_unref(value);
  if (ns && key && std::string_view(ns) == "org.freedesktop.appearance" && std::string_view(key) == "color-scheme") {
    static_cast<ColorSchemeFollower*>(self)->refresh();
  }
}

void on_gnome_changed(GSettings*, const gchar*, gpointer self) { static_cast<ColorSchemeFollower*>(self)->refresh(); }

}  // namespace

ColorSchemeFollower::ColorSchemeFollower() : state_(std::make_unique<State>()) {
  const char* forced = std::getenv("GTK_THEME");
  state_->theme_forced = forced && *forced;
  if (state_->theme_forced) return;
  GError* err = nullptr;
  state_->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (state_->bus) {
    state_->portal_signal = g_dbus_connection_signal_subscribe(
        state_->bus, nullptr, "org.freedesktop.portal.Settings", "SettingChanged", "/org/freedesktop/portal/desktop",
        "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE, &on_portal_setting, this, nullptr);
  } else {
    g_clear_error(&err);
  }
  if (GSettingsSchemaSource* source = g_settings_schema_source_get_default()) {
    // The schema and then the key are looked up first because GSettings aborts the program when
    // asked for one that is not installed.
    if (GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE)) {
      if (g_settings_schema_has_key(schema, "color-scheme")) {
        state_->gnome = g_settings_new_full(schema, nullptr, nullptr);
        state_->gnome_changed = g_signal_connect(state_->gnome, "changed::color-scheme", G_CALLBACK(&on_gnome_changed), this);
        // GSettings tells of changes only to a key that was read once.
        g_free(g_settings_get_string(state_->gnome, "color-scheme"));
      }
      g_settings_schema_unref(schema);
    }
  }
  refresh();
}

// Both subscriptions carry a raw `this`, and the session connection is shared and may live on, so
// they are removed before the references are dropped.
ColorSchemeFollower::~ColorSchemeFollower() {
  if (state_->gnome) {
    g_signal_handler_disconnect(state_->gnome, state_->gnome_changed);
    g_object_unref(state_->gnome);
  }
  if (state_->bus) {
    if (state_->portal_signal) g_dbus_connection_signal_unsubscribe(state_->bus, state_->portal_signal);
    g_object_unref(state_->bus);
  }
}

void ColorSchemeFollower::refresh() {
  if (state_->theme_forced) return;
  GtkSettings* gtk = gtk_settings_get_default();
  if (!gtk) return;
  // No word from the desktop: GTK's own default, as before.
  const auto light = apps_use_light_theme();
  if (!light) return;
  gboolean dark_now = FALSE;
  g_object_get(gtk, "gtk-application-prefer-dark-theme", &dark_now, nullptr);
  // The two values have opposite senses: dark_now TRUE with *light false gives true == true, so
  // the switch is already right and GTK is spared a needless property change.
  if (bool(dark_now) == !*light) return;
  g_object_set(gtk, "gtk-application-prefer-dark-theme", !*light ? TRUE : FALSE, nullptr);
}

}  // namespace velto_platform::desktop
