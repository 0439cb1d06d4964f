/*
 * Turns a window material into the name the interface reads.
 */
#include "velto_app_lib/shell/window_records.hpp"

namespace velto_app_lib::shell {

const char* window_material_name(WindowMaterial m) {
  switch (m) {
    case WindowMaterial::LiquidGlass: return "liquid_glass";
    case WindowMaterial::Vibrancy: return "vibrancy";
    case WindowMaterial::Mica: return "mica";
    case WindowMaterial::Solid: return "solid";
  }
  // A byte above 3 matches no case and ends here.
  return "solid";
}

}  // namespace velto_app_lib::shell
