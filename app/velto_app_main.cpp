#include "velto_app_lib/settings/app_state.hpp"
#include "velto_core/capture/devices.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/paths/app_data.hpp"
#include "velto_platform/linux_services.hpp"

int main() {
  const auto services = velto_platform::linux_services();
  velto_core::capture::set_audio_host(services.audio);
  auto dir = velto_base::paths::app_data_dir();
  if (!dir) {
    velto_base::logging::error("velto_app_lib", dir.error());
    return 1;
  }
  auto state = velto_app_lib::settings::app_state_init(*dir);
  velto_base::logging::info("velto_app_lib", "settings loaded", {{"path", state->config_path.string()}});
  if (auto warning = velto_app_lib::settings::config_warning_text(*state)) {
    velto_base::logging::warn("velto_app_lib", "settings warning", {{"warning", *warning}});
  }
  return 0;
}
