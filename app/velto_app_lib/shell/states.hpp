#pragma once
// Small managed states of the shell itself.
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

// Set once, when the application exits; background work stops starting new things.
std::atomic<bool>& app_exiting();

}  // namespace velto_app_lib::shell
