#pragma once
// The paste keys: the settings choose them and the injector types them.
#include <cstdint>

namespace velto_core::config {

// Ctrl+V, or Ctrl+Shift+V for terminals.
enum class PasteCombo : std::uint8_t { Standard, TerminalCtrlShiftV };

}  // namespace velto_core::config
