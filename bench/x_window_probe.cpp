#include "x_window_probe.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bench {
namespace {

// A window may go between the listing and the look (the page's own short-lived windows): the
// call then fails and the window is skipped, instead of Xlib ending the process.
int skip_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

struct XWindowProbe::Impl {
  Display* display = XOpenDisplay(nullptr);
};

XWindowProbe::XWindowProbe() : impl_(std::make_unique<Impl>()) { XSetErrorHandler(&skip_x_errors); }

XWindowProbe::~XWindowProbe() {
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool XWindowProbe::ok() const { return impl_->display != nullptr; }

WindowLook XWindowProbe::look(int min_width) {
  Display* d = impl_->display;
  if (!d) return WindowLook::Absent;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return WindowLook::Absent;
  WindowLook out = WindowLook::Absent;
  for (unsigned i = 0; i < n && out == WindowLook::Absent; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable || a.width < min_width) continue;
    XImage* image = XGetImage(d, children[i], 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!image) continue;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool flat = true;
    // Every fourth pixel each way: text is wider than that.
    for (int y = 0; y < a.height && flat; y += 4) {
      for (int x = 0; x < a.width; x += 4) {
        if (XGetPixel(image, x, y) != first) {
          flat = false;
          break;
        }
      }
    }
    out = !flat ? WindowLook::Painted : (first & 0xffffff) == 0 ? WindowLook::Black : WindowLook::Flat;
    XDestroyImage(image);
  }
  if (children) XFree(children);
  return out;
}

}  // namespace bench
