#pragma once
// The program's default services: PulseAudio, the Secret Service, /proc and fork-and-exec child processes.
#include "velto_platform/services.hpp"

namespace velto_platform {

Services linux_services();

}  // namespace velto_platform
