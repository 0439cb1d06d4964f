#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include <fmt/format.h>

#include "velto_platform/desktop/tray_host.hpp"

namespace velto_platform::desktop {

namespace {

GdkPixbuf* pixbuf_of(const RgbaImage& image) {
  if (image.width == 0 || image.rgba.size() != std::size_t(image.width) * image.height * 4) return nullptr;
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                             static_cast<int>(image.height), static_cast<int>(image.width * 4));
  g_bytes_unref(bytes);
  return pix;
}

class AppIndicatorTray final : public TrayHost {
 public:
  AppIndicatorTray(std::string app_id, std::string icon_dir) : app_id_(std::move(app_id)), icon_dir_(std::move(icon_dir)) {
    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
  }

  ~AppIndicatorTray() override {
    for (auto& [_, item] : items_) g_object_unref(item);
    if (indicator_) g_object_unref(indicator_);
    g_object_unref(menu_);
  }

  TrayResult<void> create_item(std::string id, std::string text, bool enabled) override {
    if (items_.contains(id)) return std::unexpected("the tray item " + id + " exists already");
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* item = gtk_image_menu_item_new_with_label(text.c_str());
    gtk_image_menu_item_set_always_show_image(GTK_IMAGE_MENU_ITEM(item), TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_set_sensitive(item, enabled);
    g_object_ref_sink(item);
    auto* key = new std::string(id);
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* k = static_cast<std::string*>(data);
          auto* self = static_cast<AppIndicatorTray*>(g_object_get_data(G_OBJECT(self_holder()), "tray"));
          if (self && self->on_menu_) self->on_menu_(*k);
        }),
        key, [](gpointer d, GClosure*) { delete static_cast<std::string*>(d); }, static_cast<GConnectFlags>(0));
    g_object_set_data(G_OBJECT(self_holder()), "tray", this);
    items_[std::move(id)] = item;
    return {};
  }

  TrayResult<void> create_separator(std::string id) override {
    GtkWidget* item = gtk_separator_menu_item_new();
    g_object_ref_sink(item);
    items_[std::move(id)] = item;
    return {};
  }

  TrayResult<void> insert(std::string_view id, std::size_t position) override {
    GtkWidget* item = find(id);
    if (!item) return std::unexpected(fmt::format("no tray item {}", id));
    gtk_menu_shell_insert(GTK_MENU_SHELL(menu_), item, static_cast<gint>(position));
    gtk_widget_show(item);
    return {};
  }

  TrayResult<void> remove(std::string_view id) override {
    GtkWidget* item = find(id);
    if (!item) return std::unexpected(fmt::format("no tray item {}", id));
    if (gtk_widget_get_parent(item) == menu_) gtk_container_remove(GTK_CONTAINER(menu_), item);
    return {};
  }

  TrayResult<void> set_text(std::string_view id, std::string_view text) override {
    GtkWidget* item = find(id);
    if (!item || GTK_IS_SEPARATOR_MENU_ITEM(item)) return std::unexpected(fmt::format("no tray item {}", id));
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), std::string(text).c_str());
    return {};
  }

  TrayResult<void> set_enabled(std::string_view id, bool enabled) override {
    GtkWidget* item = find(id);
    if (!item) return std::unexpected(fmt::format("no tray item {}", id));
    gtk_widget_set_sensitive(item, enabled);
    return {};
  }

  TrayResult<void> set_item_icon(std::string_view id, const RgbaImage* image) override {
    GtkWidget* item = find(id);
    if (!item || GTK_IS_SEPARATOR_MENU_ITEM(item)) return std::unexpected(fmt::format("no tray item {}", id));
    GtkWidget* picture = nullptr;
    if (image) {
      GdkPixbuf* pix = pixbuf_of(*image);
      if (!pix) return std::unexpected(std::string("the status dot is not a picture"));
      GdkPixbuf* small = gdk_pixbuf_scale_simple(pix, 16, 16, GDK_INTERP_BILINEAR);
      picture = gtk_image_new_from_pixbuf(small);
      g_object_unref(small);
      g_object_unref(pix);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_image_menu_item_set_image(GTK_IMAGE_MENU_ITEM(item), picture);
    G_GNUC_END_IGNORE_DEPRECATIONS
    return {};
  }

  TrayResult<void> build(std::string icon_id, const RgbaImage& image, std::string tooltip,
                         std::function<void(std::string_view)> on_menu, std::function<void(TrayPointer)> on_pointer) override {
    on_menu_ = std::move(on_menu);
    on_pointer_ = std::move(on_pointer);
    auto name = write_icon(image);
    if (!name) return std::unexpected(name.error());
    // Without a status notifier host the indicator falls back to an XEmbed icon, which looks its
    // picture up through the default icon theme and walks the theme's search path until it
    // meets our folder; a path without it is walked past its end. Our folder is put there first.
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count; ++i) listed = listed || icon_dir_ == paths[i];
    g_strfreev(paths);
    if (!listed) gtk_icon_theme_append_search_path(theme, icon_dir_.c_str());
    indicator_ = app_indicator_new_with_path(fmt::format("{}-{}", app_id_, icon_id).c_str(), name->c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir_.c_str());
    if (!indicator_) return std::unexpected(std::string("the tray icon could not be created"));
    app_indicator_set_title(indicator_, tooltip.c_str());
    app_indicator_set_icon_full(indicator_, name->c_str(), tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    tooltip_ = std::move(tooltip);
    return {};
  }

  TrayResult<void> set_icon(const RgbaImage& image) override {
    if (!indicator_) return std::unexpected(std::string("no tray icon"));
    auto name = write_icon(image);
    if (!name) return std::unexpected(name.error());
    app_indicator_set_icon_full(indicator_, name->c_str(), tooltip_.c_str());
    return {};
  }

  TrayResult<void> set_tooltip(std::string_view text) override {
    if (!indicator_) return std::unexpected(std::string("no tray icon"));
    tooltip_ = text;
    // The status notifier has no tooltip of its own here; its title is what hosts show.
    app_indicator_set_title(indicator_, tooltip_.c_str());
    return {};
  }

 private:
  static GObject* self_holder() {
    static GObject* holder = G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
    return holder;
  }

  GtkWidget* find(std::string_view id) {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
  }

  // Each picture gets a new file name: hosts cache icons by name.
  [[nodiscard]] TrayResult<std::string> write_icon(const RgbaImage& image) {
    GdkPixbuf* pix = pixbuf_of(image);
    if (!pix) return std::unexpected(std::string("the tray picture is not a picture"));
    std::string name = fmt::format("velto-tray-{}", ++serial_);
    std::string path = fmt::format("{}/{}.png", icon_dir_, name);
    GError* err = nullptr;
    bool ok = gdk_pixbuf_save(pix, path.c_str(), "png", &err, nullptr);
    g_object_unref(pix);
    if (!ok) {
      std::string text = err ? err->message : "could not write the tray picture";
      g_clear_error(&err);
      return std::unexpected(text);
    }
    if (serial_ > 1) std::remove(fmt::format("{}/velto-tray-{}.png", icon_dir_, serial_ - 2).c_str());
    return name;
  }

  std::string app_id_;
  std::string icon_dir_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkWidget*, std::less<>> items_;
  std::function<void(std::string_view)> on_menu_;
  std::function<void(TrayPointer)> on_pointer_;
  std::string tooltip_;
  unsigned serial_ = 0;
};

}  // namespace

std::unique_ptr<TrayHost> appindicator_tray(std::string app_id, std::string icon_dir) {
  return std::make_unique<AppIndicatorTray>(std::move(app_id), std::move(icon_dir));
}

}  // namespace velto_platform::desktop
