#pragma once
// What the X server shows of another program's top-level window, for timing its start from
// outside: whether it is mapped, and whether anything but black or one flat colour is on it.
// Compiled apart: Xlib's macros break the headers of the sources beside it.
#include <memory>

namespace bench {

enum class WindowLook { Absent, Black, Flat, Painted };

class XWindowProbe {
 public:
  XWindowProbe();
  ~XWindowProbe();
  bool ok() const;
  // The first viewable window of process `pid` (its _NET_WM_PID) at least `min_width` pixels
  // wide, at the top level or inside a window manager's frame: a session's panels and frames
  // belong to other programs and never count. Its pixels are read again only once the server
  // says it was drawn on since the last read, so that watching it costs the server (and the
  // program drawing on it) next to nothing.
  WindowLook look(long pid, int min_width);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bench
