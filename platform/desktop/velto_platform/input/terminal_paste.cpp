/*
 * Decides which paste keys a window needs by looking its class up in two fixed lists of terminal
 * emulators. Both names are put in lower case and compared whole, first with the Shift+Insert list
 * and then with the Ctrl+Shift+V list. A match of either name is enough, and a window in neither
 * list gets a default FocusedPaste.
 */
#include "velto_platform/input/terminal_paste.hpp"

#include <array>
#include <string>

#include "velto_base/text/utf8.hpp"

namespace velto_platform::input {

namespace {

// Shift+Insert pastes the primary selection there (or the clipboard, as the user set it up: we
// hold both).
constexpr std::array<std::string_view, 5> kSelectionTerminals{"xterm", "uxterm", "urxvt", "rxvt", "rxvt-unicode"};

// Entries must be in lower case, since the names are lowered before the comparison: "Alacritty" is
// found as "alacritty", but an entry written "Alacritty" would never match.
constexpr std::array<std::string_view, 36> kClipboardTerminals{
    "gnome-terminal", "gnome-terminal-server", "kgx", "org.gnome.console", "ptyxis", "org.gnome.ptyxis",
    "konsole", "org.kde.konsole", "yakuake", "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal",
    "terminator", "tilix", "com.gexperts.tilix", "alacritty", "kitty", "st", "st-256color", "sakura",
    "terminology", "guake", "tilda", "wezterm", "org.wezfurlong.wezterm", "deepin-terminal", "termite",
    "roxterm", "cool-retro-term", "foot", "footclient", "ghostty", "com.mitchellh.ghostty",
    "weston-terminal", "org.freedesktop.weston.wayland-terminal"};

template <std::size_t N>
bool terminal_listed(const std::array<std::string_view, N>& list, const std::string& instance,
                     const std::string& klass) {
  for (const auto name : list) {
    if (instance == name || klass == name) return true;
  }
  return false;
}

}  // namespace

FocusedPaste paste_for_window_class(std::string_view instance, std::string_view klass) {
  const std::string i = velto_base::text::lower(instance);
  const std::string k = velto_base::text::lower(klass);
  if (terminal_listed(kSelectionTerminals, i, k)) return {PasteKeys::ShiftInsert, true};
  if (terminal_listed(kClipboardTerminals, i, k)) return {PasteKeys::ControlShiftV, false};
  return {};
}

}  // namespace velto_platform::input
