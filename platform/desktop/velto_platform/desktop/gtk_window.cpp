/*
 * Carries out a window's operations on its GTK widgets and web view. The public operations hand
 * their work to the shell's on_main, which runs it at once on the main thread and otherwise posts
 * it and blocks for the answer, so GTK calls and the main-thread fields stay on one thread. GTK
 * counts in logical pixels while callers use physical ones, so getters multiply by the scale
 * factor and setters divide by it. The destructor cuts the signal handlers before it releases the
 * widgets they were connected to.
 */
#include "velto_platform/desktop/gtk_shell_parts.hpp"

#include <algorithm>

namespace velto_platform::desktop {

GtkWin::~GtkWin() {
  // The handlers hold this object's address; the content manager and the view can outlive it
  // (a message already on its way from the web process), so they must not find it any more.
  if (ucm) {
    // Matches by user data, so one call drops each handler that was connected with this object's
    // address.
    g_signal_handlers_disconnect_by_data(ucm, this);
    webkit_user_content_manager_unregister_script_message_handler(ucm, "velto");
  }
  if (view) g_signal_handlers_disconnect_by_data(view, this);
  if (window) {
    // Comes before the destroy, which can itself emit signals that would reach this half-destroyed
    // object.
    g_signal_handlers_disconnect_by_data(window, this);
    gtk_widget_destroy(window);
    // Gives back the reference that build took with g_object_ref_sink; destroying the window alone
    // would not free it.
    g_object_unref(window);
  }
  if (ucm) g_object_unref(ucm);
}

// The body is variadic because commas inside it would otherwise split it into several macro
// arguments. The lambda captures only `this`, so methods that use a parameter write theirs out in
// full.
#define VELTO_ON_MAIN(T, ...) return shell_->on_main<T>([this]() -> ShellResult<T> __VA_ARGS__)

ShellResult<void> GtkWin::show() {
  VELTO_ON_MAIN(void, {
    gtk_window_set_focus_on_map(GTK_WINDOW(window), focusable && focus_on_show);
    gtk_widget_show(window);
    ever_shown = true;
    // The page may have laid itself out anew while hidden.
    refresh_shape();
    if (focusable && focus_on_show) gtk_window_present(GTK_WINDOW(window));
    // Re-asserts the stacking of a window kept above others (the overlay).
    if (keep_above) {
      // The GdkWindow exists only once the widget is realized, hence the null check.
      if (GdkWindow* gw = gtk_widget_get_window(window)) gdk_window_raise(gw);
    }
    return {};
  });
}
ShellResult<void> GtkWin::hide() { VELTO_ON_MAIN(void, { gtk_widget_hide(window); return {}; }); }
ShellResult<void> GtkWin::unminimize() { VELTO_ON_MAIN(void, { gtk_window_deiconify(GTK_WINDOW(window)); return {}; }); }
// A window that refuses the focus reports success and is left as it is.
ShellResult<void> GtkWin::set_focus() {
  VELTO_ON_MAIN(void, {
    if (!focusable) return {};
    gtk_window_present(GTK_WINDOW(window));
    return {};
  });
}
ShellResult<void> GtkWin::maximize() { VELTO_ON_MAIN(void, { gtk_window_maximize(GTK_WINDOW(window)); return {}; }); }
ShellResult<bool> GtkWin::is_visible() { VELTO_ON_MAIN(bool, { return gtk_widget_get_visible(window) != 0; }); }
ShellResult<bool> GtkWin::was_ever_shown() { VELTO_ON_MAIN(bool, { return ever_shown; }); }

// An unrealized window has no state bits, so the minimized and fullscreen queries answer false for
// it.
static GdkWindowState window_state(GtkWidget* w) {
  GdkWindow* gw = gtk_widget_get_window(w);
  return gw ? gdk_window_get_state(gw) : static_cast<GdkWindowState>(0);
}

ShellResult<bool> GtkWin::is_minimized() { VELTO_ON_MAIN(bool, { return (window_state(window) & GDK_WINDOW_STATE_ICONIFIED) != 0; }); }
ShellResult<bool> GtkWin::is_maximized() { VELTO_ON_MAIN(bool, { return gtk_window_is_maximized(GTK_WINDOW(window)) != 0; }); }
ShellResult<bool> GtkWin::is_fullscreen() { VELTO_ON_MAIN(bool, { return (window_state(window) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }); }
// The frame extents include the window manager's decorations. At scale 2 a logical x of 100 is
// returned as 200.
ShellResult<PhysicalPosition> GtkWin::outer_position() {
  VELTO_ON_MAIN(PhysicalPosition, {
    int x = 0, y = 0;
    GdkWindow* gw = gtk_widget_get_window(window);
    if (gw) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      x = r.x;
      y = r.y;
    } else {
      gtk_window_get_position(GTK_WINDOW(window), &x, &y);
    }
    const int s = gtk_widget_get_scale_factor(window);
    return PhysicalPosition{x * s, y * s};
  });
}
ShellResult<PhysicalSize> GtkWin::inner_size() {
  VELTO_ON_MAIN(PhysicalSize, {
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    const int s = gtk_widget_get_scale_factor(window);
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}
// A hidden window has no frame to measure, so its answer is the size without decorations, the same
// as inner_size gives.
ShellResult<PhysicalSize> GtkWin::outer_size() {
  VELTO_ON_MAIN(PhysicalSize, {
    int w = 0, h = 0;
    GdkWindow* gw = gtk_widget_get_window(window);
    if (gw && gtk_widget_get_visible(window)) {
      GdkRectangle r{};
      gdk_window_get_frame_extents(gw, &r);
      w = r.width;
      h = r.height;
    } else {
      gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    }
    const int s = gtk_widget_get_scale_factor(window);
    return PhysicalSize{static_cast<std::uint32_t>(w * s), static_cast<std::uint32_t>(h * s)};
  });
}
ShellResult<double> GtkWin::scale_factor() { VELTO_ON_MAIN(double, { return double(gtk_widget_get_scale_factor(window)); }); }
ShellResult<void> GtkWin::set_outer_position(PhysicalPosition to) {
  return shell_->on_main<void>([this, to]() -> ShellResult<void> {
    const int s = std::max(1, gtk_widget_get_scale_factor(window));
    // Integer division drops the remainder: at scale 2, x = 301 moves the window to logical 150,
    // which is physical 300.
    gtk_window_move(GTK_WINDOW(window), to.x / s, to.y / s);
    return {};
  });
}
ShellResult<void> GtkWin::set_inner_size(PhysicalSize to) {
  return shell_->on_main<void>([this, to]() -> ShellResult<void> {
    const int s = std::max(1, gtk_widget_get_scale_factor(window));
    // GTK requires sizes above zero: a width of 1 at scale 2 divides to 0 and is raised to 1.
    gtk_window_resize(GTK_WINDOW(window), std::max(1, int(to.width) / s), std::max(1, int(to.height) / s));
    return {};
  });
}
ShellResult<std::optional<Monitor>> GtkWin::current_monitor() {
  VELTO_ON_MAIN(std::optional<Monitor>, {
    GdkWindow* gw = gtk_widget_get_window(window);
    GdkDisplay* d = gdk_display_get_default();
    if (!gw || !d) return std::optional<Monitor>();
    GdkMonitor* m = gdk_display_get_monitor_at_window(d, gw);
    if (!m) return std::optional<Monitor>();
    return std::optional<Monitor>(monitor_of(m));
  });
}
ShellResult<void> GtkWin::set_always_on_top(bool on) {
  return shell_->on_main<void>([this, on]() -> ShellResult<void> {
    gtk_window_set_keep_above(GTK_WINDOW(window), on);
    // Remembers what was asked for, which show() reads to raise the window again and
    // is_always_on_top() returns.
    keep_above = on;
    return {};
  });
}
ShellResult<bool> GtkWin::is_always_on_top() { VELTO_ON_MAIN(bool, { return keep_above; }); }
// Reports the state GDK holds rather than the one requested. Empty means it cannot be told yet,
// because the window is not mapped; a layer surface is above by its layer, so no state bit is
// consulted.
ShellResult<std::optional<bool>> GtkWin::os_keeps_above() {
  VELTO_ON_MAIN(std::optional<bool>, {
    GdkWindow* gw = gtk_widget_get_window(window);
    if (!gw || !gtk_widget_get_mapped(window)) return std::optional<bool>();
    if (layer) return std::optional<bool>(true);
    return std::optional<bool>((gdk_window_get_state(gw) & GDK_WINDOW_STATE_ABOVE) != 0);
  });
}
ShellResult<void> GtkWin::set_ignore_cursor_events(bool ignore) {
  return shell_->on_main<void>([this, ignore]() -> ShellResult<void> {
    // An empty input shape lets every click through to the window below.
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      gtk_widget_input_shape_combine_region(window, empty);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the input shape, so the whole window takes clicks again.
      gtk_widget_input_shape_combine_region(window, nullptr);
    }
    return {};
  });
}
ShellResult<void> GtkWin::set_skip_taskbar(bool skip) {
  return shell_->on_main<void>([this, skip]() -> ShellResult<void> {
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), skip);
    return {};
  });
}
ShellResult<void> GtkWin::set_background_color(Rgb c) {
  return shell_->on_main<void>([this, c]() -> ShellResult<void> {
    // Maps 0..255 to 0..1, so 255 becomes 1.0. The alpha is fully opaque, which also replaces the
    // clear background a transparent window's view was given.
    GdkRGBA rgba{c.r / 255.0, c.g / 255.0, c.b / 255.0, 1.0};
    if (view) webkit_web_view_set_background_color(view, &rgba);
    background = rgba;
    // Without a queued redraw the new colour would not appear until something else caused the
    // window to be drawn.
    gtk_widget_queue_draw(window);
    return {};
  });
}

#undef VELTO_ON_MAIN

gboolean paint_window_background(GtkWidget*, cairo_t* cr, gpointer win_ptr) {
  const auto* win = static_cast<GtkWin*>(win_ptr);
  if (win->background) {
    gdk_cairo_set_source_rgba(cr, &*win->background);
    cairo_paint(cr);
  }
  // FALSE lets the draw signal go on to GTK's own handler, which paints the children over this
  // colour; TRUE would stop it here.
  return FALSE;
}

}  // namespace velto_platform::desktop
