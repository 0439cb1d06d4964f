// Windows with see-through parts on a screen without a compositor: the server cannot blend
// them, so the clear parts would show as black over whatever lies below. Such a window is cut
// to the boxes its page marks (data-window-shape), corners rounded as the page rounds them.
#include <algorithm>
#include <cmath>
#include <charconv>
#include <memory>

#include "velto_platform/desktop/gtk_shell_parts.hpp"

#include <gdk/gdkx.h>
// After GDK's X header: the extension's header needs Xlib's types.
#include <X11/extensions/shape.h>

namespace velto_platform::desktop {

namespace {

// Each marked element's box and its corner radius, in the page's pixels: five numbers a box,
// separated by spaces.
constexpr char kMarkedBoxesScript[] =
    "Array.from(document.querySelectorAll('[data-window-shape]'), (e) => {"
    " const r = e.getBoundingClientRect();"
    " return [r.left, r.top, r.width, r.height, parseFloat(getComputedStyle(e).borderTopLeftRadius) || 0].join(' '); })"
    ".join(' ')";

struct ShapeQuery {
  std::shared_ptr<LoopLink> link;
  GtkShell* shell;
  std::string label;
};

std::vector<ShapeBox> read_boxes(const std::string& text) {
  // Not strtod: the toolkit sets the user's locale, whose decimal mark may not be a point.
  std::vector<double> numbers;
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  while (p != end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    double v = 0;
    const auto [next, ec] = std::from_chars(p, end, v);
    if (ec != std::errc()) break;
    numbers.push_back(v);
    p = next;
  }
  std::vector<ShapeBox> out;
  for (std::size_t i = 0; i + 5 <= numbers.size(); i += 5) {
    out.push_back({numbers[i], numbers[i + 1], numbers[i + 2], numbers[i + 3], numbers[i + 4]});
  }
  return out;
}

void on_marked_boxes(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ShapeQuery> query(static_cast<ShapeQuery*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (error) g_error_free(error);
  if (!value) return;
  gchar* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  g_object_unref(value);
  const std::string boxes_text = text ? text : "";
  g_free(text);
  if (!query->link->shell_alive) return;
  auto win = query->shell->gtk_win(query->label);
  if (!win || !win->window || G_OBJECT(win->view) != source) return;
  GdkWindow* gw = gtk_widget_get_window(win->window);
  if (!gw || !GDK_IS_X11_WINDOW(gw)) return;
  // Straight to the server: GDK's own shape would also clip what the page paints, and the web
  // view then paints nothing inside the cut.
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(gw));
  const auto boxes = read_boxes(boxes_text);
  // A page that marks nothing shows whole.
  if (boxes.empty()) {
    XShapeCombineMask(display, GDK_WINDOW_XID(gw), ShapeBounding, 0, 0, 0, ShapeSet);
    return;
  }
  cairo_region_t* region = shape_region(boxes);
  std::vector<XRectangle> rects(static_cast<std::size_t>(cairo_region_num_rectangles(region)));
  for (std::size_t i = 0; i < rects.size(); ++i) {
    cairo_rectangle_int_t r{};
    cairo_region_get_rectangle(region, static_cast<int>(i), &r);
    rects[i] = {static_cast<short>(r.x), static_cast<short>(r.y), static_cast<unsigned short>(r.width),
                static_cast<unsigned short>(r.height)};
  }
  cairo_region_destroy(region);
  XShapeCombineRectangles(display, GDK_WINDOW_XID(gw), ShapeBounding, 0, 0, rects.data(), static_cast<int>(rects.size()),
                          ShapeSet, YXBanded);
  XFlush(display);
}

}  // namespace

cairo_region_t* shape_region(const std::vector<ShapeBox>& boxes) {
  cairo_region_t* region = cairo_region_create();
  for (const auto& b : boxes) {
    if (!std::isfinite(b.x) || !std::isfinite(b.y) || !std::isfinite(b.width) || !std::isfinite(b.height)) continue;
    const long x0 = std::lround(b.x), y0 = std::lround(b.y);
    const long x1 = std::lround(b.x + b.width), y1 = std::lround(b.y + b.height);
    if (x1 <= x0 || y1 <= y0) continue;
    const double w = static_cast<double>(x1 - x0), h = static_cast<double>(y1 - y0);
    const double r = std::isfinite(b.radius) ? std::clamp(b.radius, 0.0, std::min(w, h) / 2) : 0.0;
    // Row by row, a pixel is in when its centre is; rows of one width go in as one band.
    long band_start = y0;
    long band_inset = -1;
    auto flush = [&](long end) {
      if (band_inset < 0 || end <= band_start) return;
      const cairo_rectangle_int_t rect{static_cast<int>(x0 + band_inset), static_cast<int>(band_start),
                                       static_cast<int>(x1 - x0 - 2 * band_inset), static_cast<int>(end - band_start)};
      if (rect.width > 0) cairo_region_union_rectangle(region, &rect);
    };
    for (long y = y0; y < y1; ++y) {
      const double centre = static_cast<double>(y - y0) + 0.5;
      const double from_edge = std::min(centre, h - centre);
      long inset = 0;
      if (from_edge < r) {
        const double dy = r - from_edge;
        inset = std::max(0L, static_cast<long>(std::ceil(r - std::sqrt(r * r - dy * dy) - 0.5)));
      }
      if (inset != band_inset) {
        flush(y);
        band_start = y;
        band_inset = inset;
      }
    }
    flush(y1);
  }
  return region;
}

void GtkWin::refresh_shape() {
  if (!shaped || !view) return;
  auto* query = new ShapeQuery{shell_->loop_link(), shell_, label_};
  webkit_web_view_evaluate_javascript(view, kMarkedBoxesScript, -1, nullptr, nullptr, nullptr, &on_marked_boxes, query);
}

}  // namespace velto_platform::desktop
