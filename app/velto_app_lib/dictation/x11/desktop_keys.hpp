#pragma once
// The desktop's keys for dictation: the global shortcuts and the hold-key observer of the X
// server. A session without them (Wayland) keeps none, and start-up says so to the user.
#include <string>

#include "velto_app_lib/machine/machine.hpp"

namespace velto_app_lib::dictation::x11 {

struct DesktopKeyOptions {
  std::string display;  // empty: the one DISPLAY names
  // A virtual X server's only keyboard is XTest: count its keys as typed.
  bool xtest_is_keyboard = false;
  // Open the X server's keys even when the session says Wayland (an X server of a test's own).
  bool ignore_wayland = false;
};

void install_desktop_keys(machine::Machine& platform, const DesktopKeyOptions& options = {});

}  // namespace velto_app_lib::dictation::x11
