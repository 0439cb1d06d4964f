// The build's telemetry service, given to this one file by the build (core/CMakeLists.txt).
#include "velto_core/config/app_config.hpp"

#ifndef VELTO_TELEMETRY_ENDPOINT
#error "the build names its telemetry service in VELTO_TELEMETRY_ENDPOINT (empty for none)"
#endif

namespace velto_core::config {

std::string_view built_telemetry_endpoint() { return VELTO_TELEMETRY_ENDPOINT; }

std::string effective_telemetry_endpoint(std::string_view stored) {
  if (stored.empty() || stored == kFormerTelemetryEndpoint) return std::string(built_telemetry_endpoint());
  return std::string(stored);
}

}  // namespace velto_core::config
