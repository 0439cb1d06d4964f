#pragma once
// The small pure helpers telemetry shares: the leading labels of metric points, the machine
// span attributes, the transport decision and the export headers of the HTTP exporters.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_core/trace/machine_info.hpp"

namespace velto_core::telemetry {

using AttributeValue = std::variant<bool, std::int64_t, double, std::string>;
struct Attribute {
  std::string key;
  AttributeValue value;
  friend bool operator==(const Attribute&, const Attribute&) = default;
};
using Attributes = std::vector<Attribute>;

// Metric labels are texts only.
struct Label {
  std::string key;
  std::string value;
  friend bool operator==(const Label&, const Label&) = default;
};
using Labels = std::vector<Label>;

// "os" (the machine's os, else this platform's name), "build", "source" = "live".
Labels base_metric_attributes(const trace::MachineInfo* machine, std::string_view build);
// ravo.machine.os, then ravo.machine.os_version when known.
Attributes os_attributes(const trace::MachineInfo* machine);
// os_attributes, then chip, ram_gb (an integer) and gpu when known.
Attributes machine_attributes(const trace::MachineInfo& machine);

// At least 8 bytes whose first 8 are "https://" in any ASCII case.
bool is_https_endpoint(std::string_view endpoint);
// `base` without every trailing "/", then `path`.
std::string join_endpoint_path(std::string_view base, std::string_view path);

// The deployment values of the system's own collector, given to the build; all empty in a
// build that was given none.
struct CollectorDeployment {
  std::string service_host;
  std::string service_domain;
  std::string ingest_token;  // never logged, shown or stored
};
const CollectorDeployment& collector_deployment();

// "authorization: Bearer <token>" for an https endpoint on the service host or under the
// service domain, when the build has a token; otherwise no header.
std::map<std::string, std::string> otlp_export_headers(std::string_view endpoint,
                                                       const CollectorDeployment& deployment = collector_deployment());

}  // namespace velto_core::telemetry
