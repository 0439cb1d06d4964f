/*
 * Gives window materials their interface names and holds the one exit flag that callers share by
 * reference.
 */
#include "velto_app_lib/shell/states.hpp"

namespace velto_app_lib::shell {

const char* window_material_name(WindowMaterial m) {
  switch (m) {
    case WindowMaterial::LiquidGlass: return "liquid_glass";
    case WindowMaterial::Vibrancy: return "vibrancy";
    case WindowMaterial::Mica: return "mica";
    case WindowMaterial::Solid: return "solid";
  }
  // Reached only by a value outside the enum.
  return "solid";
}

std::atomic<bool>& app_exiting() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace velto_app_lib::shell
