#pragma once
// What start-up records of the windows: the materials it applied and the saved maximized flag.
#include <atomic>
#include <cstdint>

namespace velto_app_lib::shell {

// One byte each, in this order; the interface reads the names.
enum class WindowMaterial : std::uint8_t { LiquidGlass = 0, Vibrancy = 1, Mica = 2, Solid = 3 };
const char* window_material_name(WindowMaterial m);

// The saved maximized flag, taken once by the first show of the main window.
struct RestoredMaximized {
  explicit RestoredMaximized(bool v) : maximized(v) {}
  std::atomic<bool> maximized;
};

struct AppliedWindowMaterial {
  WindowMaterial material = WindowMaterial::Solid;
};
struct AppliedOverlayMaterial {
  WindowMaterial material = WindowMaterial::Solid;
};

}  // namespace velto_app_lib::shell
