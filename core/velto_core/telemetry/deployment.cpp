/*
 * Gathers three build-time macros, each an empty string when the build does not define it, into
 * one constant object that is built on the first call and shared by reference afterwards.
 */
#include "velto_core/telemetry/attributes.hpp"

#ifndef VELTO_TELEMETRY_SERVICE_HOST
#define VELTO_TELEMETRY_SERVICE_HOST ""
#endif
#ifndef VELTO_TELEMETRY_SERVICE_DOMAIN
#define VELTO_TELEMETRY_SERVICE_DOMAIN ""
#endif
#ifndef VELTO_TELEMETRY_INGEST_TOKEN
#define VELTO_TELEMETRY_INGEST_TOKEN ""
#endif

namespace velto_core::telemetry {

const CollectorDeployment& collector_deployment() {
  static const CollectorDeployment d{VELTO_TELEMETRY_SERVICE_HOST, VELTO_TELEMETRY_SERVICE_DOMAIN,
                                     VELTO_TELEMETRY_INGEST_TOKEN};
  return d;
}

}  // namespace velto_core::telemetry
