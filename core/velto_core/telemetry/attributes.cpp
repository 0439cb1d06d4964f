/*
 * Builds the labels and attributes that describe the machine, and decides whether an export
 * request carries the bearer token. The attribute builders extend one another, so the order is
 * fixed and an unknown value is left out instead of sent empty. The header builder asks for the
 * https prefix first, and its later steps count on those 8 bytes being there.
 */
#include "velto_core/telemetry/attributes.hpp"

#include <algorithm>

namespace velto_core::telemetry {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

Labels base_metric_attributes(const trace::MachineInfo* machine, std::string_view build) {
  // The platform's name stands in only when there is no machine record; a record with an empty os
  // keeps it empty.
  return {{"os", machine ? machine->os : std::string(trace::kOsName)}, {"build", std::string(build)}, {"source", "live"}};
}

Attributes os_attributes(const trace::MachineInfo* machine) {
  Attributes out{{"ravo.machine.os", machine ? machine->os : std::string(trace::kOsName)}};
  if (machine && machine->os_version) out.push_back({"ravo.machine.os_version", *machine->os_version});
  return out;
}

Attributes machine_attributes(const trace::MachineInfo& machine) {
  Attributes out = os_attributes(&machine);
  if (machine.chip) out.push_back({"ravo.machine.chip", *machine.chip});
  // The variant's integer alternative is std::int64_t, so the cast selects it explicitly.
  if (machine.ram_gb) out.push_back({"ravo.machine.ram_gb", static_cast<std::int64_t>(*machine.ram_gb)});
  if (machine.gpu) out.push_back({"ravo.machine.gpu", *machine.gpu});
  return out;
}

bool is_https_endpoint(std::string_view endpoint) {
  return endpoint.size() >= 8 && iequals(endpoint.substr(0, 8), "https://");
}

std::string join_endpoint_path(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

std::map<std::string, std::string> otlp_export_headers(std::string_view endpoint, const CollectorDeployment& d) {
  // An empty token ends here, so a bare "Bearer " is never sent.
  if (!is_https_endpoint(endpoint) || d.ingest_token.empty()) return {};
  auto rest = endpoint.substr(8);
  auto host = rest.substr(0, rest.find_first_of("/?:#"));
  if (host.empty()) return {};
  bool match = !d.service_host.empty() && iequals(host, d.service_host);
  const auto& dom = d.service_domain;
  // The + 2 leaves room for a dot and at least one character before the domain, and keeps the
  // index from wrapping. With "velto.example" (13), "eu.velto.example" (16) has its dot at index
  // 2, while "evilvelto.example" (17) has an "l" at index 3.
  if (!match && !dom.empty() && host.size() >= dom.size() + 2 && host[host.size() - dom.size() - 1] == '.' &&
      iequals(host.substr(host.size() - dom.size()), dom)) {
    match = true;
  }
  if (!match) return {};
  return {{"authorization", "Bearer " + d.ingest_token}};
}

}  // namespace velto_core::telemetry
