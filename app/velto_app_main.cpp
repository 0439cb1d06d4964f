#include "velto_app_lib/settings/app_state.hpp"
#include "velto_core/logging/log.hpp"
#include "velto_core/paths/app_data.hpp"

int main() {
  auto dir = velto_core::paths::app_data_dir();
  if (!dir) {
    velto_core::logging::error("velto_app_lib", dir.error());
    return 1;
  }
  auto state = velto_app_lib::settings::app_state_init(*dir);
  velto_core::logging::info("velto_app_lib", "settings loaded", {{"path", state->config_path.string()}});
  if (auto warning = velto_app_lib::settings::config_warning_text(*state)) {
    velto_core::logging::warn("velto_app_lib", "settings warning", {{"warning", *warning}});
  }
  return 0;
}
