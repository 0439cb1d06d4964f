/*
 * Reads and writes GNOME's custom shortcuts in GSettings, where an entry's name, command and
 * binding live under a path made from its id, and a separate list of paths says which entries
 * exist. Writing goes entries first, list second, then a sync and a read back that compares the
 * store with what was asked for. Both directions test for the schemas before opening settings,
 * since GSettings aborts the whole program over a schema that is not installed.
 */
#include "velto_platform/desktop/gnome_shortcuts.hpp"

#include <gio/gio.h>

#include <algorithm>

namespace velto_platform::desktop {

namespace {

constexpr const char* kMediaKeys = "org.gnome.settings-daemon.plugins.media-keys";
constexpr const char* kCustom = "org.gnome.settings-daemon.plugins.media-keys.custom-keybinding";
constexpr const char* kCustomFolder = "/org/gnome/settings-daemon/plugins/media-keys/custom-keybindings/";

// The default source is borrowed, while a schema that is found comes with a reference to release.
// TRUE carries the lookup on into parent sources.
bool schema_installed(const char* id) {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  if (!source) return false;
  GSettingsSchema* schema = g_settings_schema_source_lookup(source, id, TRUE);
  if (!schema) return false;
  g_settings_schema_unref(schema);
  return true;
}

// GSettings demands that a path end in a slash: the id "notes" gives the folder above followed by
// "notes/".
std::string path_of(const std::string& id) { return std::string(kCustomFolder) + id + "/"; }

std::string string_of(GSettings* s, const char* key) {
  gchar* v = g_settings_get_string(s, key);
  std::string out = v ? v : "";
  g_free(v);
  return out;
}

std::vector<std::string> listed(GSettings* media) {
  std::vector<std::string> out;
  gchar** paths = g_settings_get_strv(media, "custom-keybindings");
  for (gchar** p = paths; p && *p; ++p) out.emplace_back(*p);
  g_strfreev(paths);
  return out;
}

class GnomeCustomShortcuts final : public CustomShortcuts {
 public:
  std::expected<std::vector<CustomShortcut>, std::string> read(const std::vector<std::string>& ids) override {
    if (!gnome_custom_shortcuts_available()) return std::unexpected(std::string("GNOME's custom shortcuts are not installed here"));
    GSettings* media = g_settings_new(kMediaKeys);
    const auto paths = listed(media);
    g_object_unref(media);
    std::vector<CustomShortcut> out;
    for (const auto& id : ids) {
      // An id that GNOME does not list is skipped, so the result can be shorter than ids but keeps
      // their order.
      if (std::ranges::find(paths, path_of(id)) == paths.end()) continue;
      GSettings* s = g_settings_new_with_path(kCustom, path_of(id).c_str());
      out.push_back(CustomShortcut{id, string_of(s, "name"), string_of(s, "command"), string_of(s, "binding")});
      g_object_unref(s);
    }
    return out;
  }

  std::expected<void, std::string> write(const std::vector<CustomShortcut>& shortcuts) override {
    if (!gnome_custom_shortcuts_available()) return std::unexpected(std::string("GNOME's custom shortcuts are not installed here"));
    for (const auto& c : shortcuts) {
      GSettings* s = g_settings_new_with_path(kCustom, path_of(c.id).c_str());
      const bool ok = g_settings_set_string(s, "name", c.name.c_str()) && g_settings_set_string(s, "command", c.command.c_str()) &&
                      g_settings_set_string(s, "binding", c.binding.c_str());
      g_object_unref(s);
      // Stops at the first refusal, before the list is touched; entries already set stay set.
      if (!ok) return std::unexpected("GNOME's settings did not take the shortcut " + c.name);
    }
    // Listed last, so that GNOME never binds a shortcut whose keys are not written yet.
    GSettings* media = g_settings_new(kMediaKeys);
    auto paths = listed(media);
    for (const auto& c : shortcuts) {
      // Paths already listed keep their place, those of other programs included, and writing the
      // same shortcut again adds nothing.
      if (std::ranges::find(paths, path_of(c.id)) == paths.end()) paths.push_back(path_of(c.id));
    }
    std::vector<const gchar*> strv;
    // These pointers borrow from paths, which must stay unchanged until the list is set.
    for (const auto& p : paths) strv.push_back(p.c_str());
    strv.push_back(nullptr);
    const bool ok = g_settings_set_strv(media, "custom-keybindings", strv.data());
    g_object_unref(media);
    // Written to the settings store before the answer, which another program may read at once.
    g_settings_sync();
    if (!ok) return std::unexpected(std::string("GNOME's settings did not take the list of custom shortcuts"));
    // A set succeeds before the settings service commits it, and a commit that fails only takes
    // the values back: what counts is what the store holds once the writes are done.
    std::vector<std::string> ids;
    for (const auto& c : shortcuts) ids.push_back(c.id);
    auto kept = read(ids);
    if (!kept || *kept != shortcuts) {
      return std::unexpected(std::string("GNOME's settings did not keep Velto's shortcuts: its settings service could not save them"));
    }
    return {};
  }
};

}  // namespace

bool gnome_custom_shortcuts_available() { return schema_installed(kMediaKeys) && schema_installed(kCustom); }

std::shared_ptr<CustomShortcuts> gnome_custom_shortcuts() { return std::make_shared<GnomeCustomShortcuts>(); }

// Modifiers come out in this fixed order, so Alt precedes Super; without modifiers the result is
// the bare key name.
std::string gnome_accelerator(const hotkeys::Chord& chord) {
  std::string out;
  if (chord.modifiers & hotkeys::modifier::Shift) out += "<Shift>";
  if (chord.modifiers & hotkeys::modifier::Control) out += "<Control>";
  if (chord.modifiers & hotkeys::modifier::Alt) out += "<Alt>";
  if (chord.modifiers & hotkeys::modifier::Super) out += "<Super>";
  out += hotkeys::keysym_name(chord.key);
  return out;
}

}  // namespace velto_platform::desktop
