#include "velto_core/logging/log.hpp"
#include "velto_core/paths/app_data.hpp"

int main() {
  auto dir = velto_core::paths::app_data_dir();
  if (!dir) {
    velto_core::logging::error("velto_app_lib", dir.error());
    return 1;
  }
  velto_core::logging::info("velto_app_lib", "application data folder", {{"path", dir->string()}});
  return 0;
}
