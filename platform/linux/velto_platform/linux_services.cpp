/*
 * Builds one Services value from the Linux backends, with audio on the environment's default
 * server and process queries on the real /proc and /sys.
 */
#include "velto_platform/linux_services.hpp"

#include "velto_platform/audio/pulse_host.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"
#include "velto_platform/process/linux_process_info.hpp"
#include "velto_platform/secret/libsecret_store.hpp"

namespace velto_platform {

Services linux_services() {
  return Services{audio::make_pulse_host(), secret::libsecret_store(), process::linux_process_info(),
                  child_process::linux_process_spawner()};
}

}  // namespace velto_platform
