#include "velto_platform/desktop/gtk_shell_parts.hpp"

#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk-layer-shell.h>

#include <cstdlib>

#include <fmt/format.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_platform/desktop/page_messages.hpp"

namespace velto_platform::desktop {

namespace {

// The family of the desktop's interface font ("Cantarell 11" is Cantarell); empty when unset.
std::string desktop_font_family() {
  gchar* name = nullptr;
  g_object_get(gtk_settings_get_default(), "gtk-font-name", &name, nullptr);
  std::string family;
  if (name) {
    PangoFontDescription* font = pango_font_description_from_string(name);
    if (const char* f = pango_font_description_get_family(font)) family = f;
    pango_font_description_free(font);
    g_free(name);
  }
  return family;
}

}  // namespace

Monitor monitor_of(GdkMonitor* m) {
  GdkRectangle g{}, w{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  const int s = gdk_monitor_get_scale_factor(m);
  Monitor out;
  out.position = {g.x * s, g.y * s};
  out.size = {static_cast<std::uint32_t>(g.width * s), static_cast<std::uint32_t>(g.height * s)};
  if (w.width > 0 && w.height > 0) {
    out.work_position = {w.x * s, w.y * s};
    out.work_size = {static_cast<std::uint32_t>(w.width * s), static_cast<std::uint32_t>(w.height * s)};
  } else {
    out.work_position = out.position;
    out.work_size = out.size;
  }
  out.scale_factor = s;
  return out;
}

ShellResult<std::shared_ptr<Window>> GtkShell::create_window(const WindowOptions& o) {
  return on_main<std::shared_ptr<Window>>([this, o]() -> ShellResult<std::shared_ptr<Window>> { return build(o); });
}

ShellResult<std::vector<Monitor>> GtkShell::monitors() {
  return on_main<std::vector<Monitor>>([]() -> ShellResult<std::vector<Monitor>> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::unexpected(std::string("no display"));
    std::vector<Monitor> out;
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) out.push_back(monitor_of(gdk_display_get_monitor(d, i)));
    return out;
  });
}

ShellResult<std::optional<Monitor>> GtkShell::primary_monitor() {
  return on_main<std::optional<Monitor>>([]() -> ShellResult<std::optional<Monitor>> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::unexpected(std::string("no display"));
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(m));
  });
}

ShellResult<std::optional<Monitor>> GtkShell::monitor_from_point(double x, double y) {
  return on_main<std::optional<Monitor>>([x, y]() -> ShellResult<std::optional<Monitor>> {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return std::unexpected(std::string("no display"));
    for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
      Monitor m = monitor_of(gdk_display_get_monitor(d, i));
      if (x >= m.position.x && y >= m.position.y && x < double(m.position.x) + m.size.width &&
          y < double(m.position.y) + m.size.height) {
        return std::optional<Monitor>(m);
      }
    }
    return std::optional<Monitor>();
  });
}

ShellResult<PhysicalPosition> GtkShell::cursor_position() {
  return on_main<PhysicalPosition>([]() -> ShellResult<PhysicalPosition> {
    GdkDisplay* d = gdk_display_get_default();
    GdkSeat* seat = d ? gdk_display_get_default_seat(d) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::unexpected(std::string("no pointer"));
    GdkScreen* screen = nullptr;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, &screen, &x, &y);
    GdkMonitor* m = gdk_display_get_monitor_at_point(d, x, y);
    const int s = m ? gdk_monitor_get_scale_factor(m) : 1;
    return PhysicalPosition{x * s, y * s};
  });
}

unsigned long GtkShell::x11_id(std::string_view label) {
  auto r = on_main<unsigned long>([this, l = std::string(label)]() -> ShellResult<unsigned long> {
    auto w = gtk_win(l);
    if (!w) return 0ul;
    GdkWindow* gw = gtk_widget_get_window(w->window);
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return 0ul;
    return static_cast<unsigned long>(gdk_x11_window_get_xid(gw));
  });
  return r ? *r : 0;
}

namespace {

void show_view_once_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  GtkWidget* widget = GTK_WIDGET(view);
  if (gtk_widget_get_visible(widget)) return;
  gtk_widget_show(widget);
  // The window chose its focus when it was shown, without the view: keys go to the page.
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(top) && !gtk_window_get_focus(GTK_WINDOW(top))) gtk_widget_grab_focus(widget);
}

}  // namespace

ShellResult<std::shared_ptr<Window>> GtkShell::build(const WindowOptions& o) {
  auto win = std::make_shared<GtkWin>(this, o.label);
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win->window = w;
  g_object_ref_sink(w);
  gtk_window_set_title(GTK_WINDOW(w), o.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w), static_cast<int>(o.width), static_cast<int>(o.height));
  if (o.min_width || o.min_height) {
    GdkGeometry geo{};
    geo.min_width = static_cast<int>(o.min_width.value_or(0));
    geo.min_height = static_cast<int>(o.min_height.value_or(0));
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(w), o.resizable);
  // GTK sizes a window that cannot be resized by its content alone and ignores the default
  // size, so such a window asks for its size outright.
  if (!o.resizable) gtk_widget_set_size_request(w, static_cast<int>(o.width), static_cast<int>(o.height));
  gtk_window_set_decorated(GTK_WINDOW(w), o.decorations);
  if (o.centered) gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(w), o.always_on_top);
  win->keep_above = o.always_on_top;
  // A window that stays on top and never takes the focus is, where the compositor has layer
  // surfaces, one on the overlay layer that takes no keys: Wayland lets a program's ordinary
  // window do neither. The compositor places it, at the bottom of the screen.
  if (o.always_on_top && !o.focusable && GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default()) && gtk_layer_is_supported()) {
    gtk_layer_init_for_window(GTK_WINDOW(w));
    gtk_layer_set_namespace(GTK_WINDOW(w), ("velto-" + o.label).c_str());
    gtk_layer_set_layer(GTK_WINDOW(w), GTK_LAYER_SHELL_LAYER_OVERLAY);
    gtk_layer_set_anchor(GTK_WINDOW(w), GTK_LAYER_SHELL_EDGE_BOTTOM, TRUE);
    gtk_layer_set_keyboard_interactivity(GTK_WINDOW(w), FALSE);
    win->layer = true;
  }
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(w), o.skip_taskbar);
  gtk_window_set_accept_focus(GTK_WINDOW(w), o.focusable);
  gtk_window_set_focus_on_map(GTK_WINDOW(w), o.focus_on_show && o.focusable);
  win->focusable = o.focusable;
  win->focus_on_show = o.focus_on_show;
  if (!o.shadow && !o.decorations) gtk_window_set_type_hint(GTK_WINDOW(w), GDK_WINDOW_TYPE_HINT_UTILITY);
  // See-through windows need a compositor: without one the server draws them apart from the
  // windows around and leaves stale black where they were, so they keep the screen's visual.
  GdkScreen* screen = gtk_widget_get_screen(w);
  if (o.transparent && gdk_screen_is_composited(screen)) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w, rgba);
  }
  win->shaped = o.transparent && !gdk_screen_is_composited(screen);
  if (o.transparent) gtk_widget_set_app_paintable(w, TRUE);
  if (!o.icon_rgba.empty() && o.icon_rgba.size() == std::size_t(o.icon_width) * o.icon_height * 4) {
    GBytes* bytes = g_bytes_new(o.icon_rgba.data(), o.icon_rgba.size());
    GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(o.icon_width),
                                               static_cast<int>(o.icon_height), static_cast<int>(o.icon_width * 4));
    gtk_window_set_icon(GTK_WINDOW(w), pix);
    g_object_unref(pix);
    g_bytes_unref(bytes);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // Only our own pages get the token and the bridge; the check runs in the page itself
  // because the user-script allow list does not match custom schemes.
  std::string prelude = fmt::format(
      "if(location.protocol==={}&&location.host==={}){{window.__veltoBoot={{token:{},label:{}}};}}",
      script_string(options_.scheme + ":"), script_string(options_.host), script_string(token_), script_string(o.label));
  for (const std::string* src : {&prelude, &options_.bridge_script}) {
    WebKitUserScript* us = webkit_user_script_new(src->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  webkit_user_content_manager_register_script_message_handler(ucm, "velto");
  g_signal_connect(ucm, "script-message-received::velto", G_CALLBACK(&GtkShell::on_script_message), win.get());
  win->ucm = ucm;

  // Every window's page lives in one web process: a view related to one already open shares
  // its process (and the context), where a view of its own would start another of about the
  // same size.
  WebKitWebView* sibling = nullptr;
  {
    velto_base::sync::LockGuard lock(mutex_);
    for (const auto& [_, other] : windows_) {
      if (other->view) {
        sibling = other->view;
        break;
      }
    }
  }
  GtkWidget* view = GTK_WIDGET(
      sibling ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", sibling, "user-content-manager", ucm, nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", ucm, nullptr));
  win->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // The pages' sans-serif is the desktop's interface font, so that they name no family of their
  // own: each family a machine lacks is a failed lookup at every size the first paint draws.
  if (const std::string family = desktop_font_family(); !family.empty()) {
    webkit_settings_set_default_font_family(settings, family.c_str());
    webkit_settings_set_sans_serif_font_family(settings, family.c_str());
  }
  if (options_.software_rendering) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, std::getenv("VELTO_WEB_CONSOLE") != nullptr);
  if (o.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(win->view, &clear);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), win.get());
  g_signal_connect(view, "load-changed", G_CALLBACK(&GtkShell::on_load_changed), win.get());
  g_signal_connect(w, "delete-event", G_CALLBACK(&GtkShell::on_delete), win.get());
  g_signal_connect(w, "focus-in-event", G_CALLBACK(&GtkShell::on_focus_in), win.get());
  // The page takes a moment to paint its first frame; until then the window shows its
  // background rather than black.
  g_signal_connect(w, "draw", G_CALLBACK(&paint_window_background), win.get());
  gtk_container_add(GTK_CONTAINER(w), view);
  // The view shows once its page has loaded, the window's background until then. A view drawn
  // earlier holds the main loop until its web process draws a first frame or WebKit stops
  // waiting for one (half a second, again at each draw), and that process cannot draw before
  // this loop has served it the page's files.
  g_signal_connect(view, "load-changed", G_CALLBACK(&show_view_once_loaded), nullptr);
  gtk_widget_realize(w);
  {
    velto_base::sync::LockGuard lock(mutex_);
    windows_[o.label] = win;
  }
  std::string url = fmt::format("{}://{}/{}", options_.scheme, options_.host, o.start_page);
  webkit_web_view_load_uri(win->view, url.c_str());
  if (o.visible) {
    gtk_widget_show(w);
    win->ever_shown = true;
  }
  return std::shared_ptr<Window>(win);
}

}  // namespace velto_platform::desktop
