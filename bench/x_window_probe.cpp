#include "x_window_probe.hpp"

#include <chrono>
#include <thread>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace bench {
namespace {

// A window may go between the listing and the look (the page's own short-lived windows): the
// call then fails and the window is skipped, instead of Xlib ending the process.
int skip_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

// The private X server may have made its socket a moment before it takes clients.
Display* open_display() {
  for (int tries = 0; tries < 50; ++tries) {
    if (Display* d = XOpenDisplay(nullptr)) return d;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

struct XWindowProbe::Impl {
  Display* display = open_display();
  // Per connection: a server that reset (its last client gone) numbers its atoms anew.
  Atom pid_atom = display ? XInternAtom(display, "_NET_WM_PID", False) : None;
};

XWindowProbe::XWindowProbe() : impl_(std::make_unique<Impl>()) { XSetErrorHandler(&skip_x_errors); }

XWindowProbe::~XWindowProbe() {
  if (impl_->display) XCloseDisplay(impl_->display);
}

bool XWindowProbe::ok() const { return impl_->display != nullptr; }

namespace {

long window_pid(Display* d, Atom pid_atom, Window w) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  long pid = 0;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// The program's window among `w`'s children, one level down for a window manager's frame.
Window find_window(Display* d, Atom pid_atom, Window w, long pid, int min_width, int depth) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable) continue;
    if (a.width >= min_width && window_pid(d, pid_atom, children[i]) == pid) {
      found = children[i];
    } else if (depth > 0) {
      found = find_window(d, pid_atom, children[i], pid, min_width, depth - 1);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

WindowLook XWindowProbe::look(long pid, int min_width) {
  Display* d = impl_->display;
  if (!d) return WindowLook::Absent;
  const Window w = find_window(d, impl_->pid_atom, DefaultRootWindow(d), pid, min_width, 2);
  if (!w) return WindowLook::Absent;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return WindowLook::Absent;
  XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return WindowLook::Absent;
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
  XDestroyImage(image);
  return !flat ? WindowLook::Painted : (first & 0xffffff) == 0 ? WindowLook::Black : WindowLook::Flat;
}

}  // namespace bench
