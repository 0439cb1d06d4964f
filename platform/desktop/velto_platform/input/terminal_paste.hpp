#pragma once
// Terminal emulators paste with keys of their own (Ctrl+V types a control character there), and
// some paste the primary selection rather than the clipboard. They are told apart by their
// window's class (WM_CLASS), which every X program sets itself.
#include <string_view>

#include "velto_platform/input/clipboard.hpp"

namespace velto_platform::input {

// How the program whose window has this instance and class name pastes; the user's chosen keys
// for anything that is not a known terminal emulator.
[[nodiscard]] FocusedPaste paste_for_window_class(std::string_view instance, std::string_view klass);

}  // namespace velto_platform::input
