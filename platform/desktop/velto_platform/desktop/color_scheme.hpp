#pragma once
// The pages follow the desktop's dark style. WebKit answers prefers-color-scheme from GTK's
// prefer-dark switch, which GNOME's "Dark" leaves alone (only GTK_THEME=…:dark sets the
// theme); so the shell sets that switch from the desktop's colour scheme (the settings portal,
// else GNOME's own setting) and keeps it in step while the program runs.
#include <memory>

namespace velto_platform::desktop {

class ColorSchemeFollower {
 public:
  // On the GTK main thread, once GTK is initialised: applies the scheme now and on every change.
  ColorSchemeFollower();
  ~ColorSchemeFollower();
  ColorSchemeFollower(const ColorSchemeFollower&) = delete;
  ColorSchemeFollower& operator=(const ColorSchemeFollower&) = delete;

  // Reads the desktop's scheme again and applies it.
  void refresh();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace velto_platform::desktop
