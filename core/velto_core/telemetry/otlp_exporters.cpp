/*
 * Turns an endpoint string into a matched pair of exporters, one for spans and one for metrics,
 * that share transport, timeout and target. An https endpoint gets a separate URL for each signal
 * plus whatever headers belong to the endpoint. Every other endpoint takes the gRPC branch, where
 * the parsed host decides between refusing, a plain-text channel and TLS. The caller receives
 * either both exporters or an error text, not half a pair.
 */
#include "velto_core/telemetry/otlp_exporters.hpp"

#include <opentelemetry/exporters/otlp/otlp_grpc_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_exporter_options.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_metric_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_grpc_metric_exporter_options.h>
#include <opentelemetry/exporters/otlp/otlp_http_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_http_exporter_options.h>
#include <opentelemetry/exporters/otlp/otlp_http_metric_exporter_factory.h>
#include <opentelemetry/exporters/otlp/otlp_http_metric_exporter_options.h>

#include "velto_core/telemetry/pipeline.hpp"
#include "velto_core/telemetry/attributes.hpp"

namespace velto_core::telemetry {
namespace {

namespace otlp = opentelemetry::exporter::otlp;

std::string host_of(std::string_view endpoint) {
  auto scheme = endpoint.find("://");
  if (scheme != std::string_view::npos) endpoint.remove_prefix(scheme + 3);
  endpoint = endpoint.substr(0, endpoint.find_first_of("/?#"));
  if (auto at = endpoint.rfind('@'); at != std::string_view::npos) endpoint.remove_prefix(at + 1);
  if (!endpoint.empty() && endpoint.front() == '[') {
    auto close = endpoint.find(']');
    return std::string(endpoint.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  }
  return std::string(endpoint.substr(0, endpoint.find(':')));
}

}  // namespace

// Compares the written host only and resolves no names, so a name that merely points at this
// machine still counts as remote. "127.example.org" passes the prefix test but fails at its first
// letter.
bool is_loopback_endpoint(std::string_view endpoint) {
  const std::string host = host_of(endpoint);
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

std::expected<OtlpExporters, std::string> make_otlp_exporters(std::string_view endpoint, const std::string& ca_cert_path) {
  const bool http = is_https_endpoint(endpoint);
  OtlpExporters out;
  if (http) {
    otlp::OtlpHttpExporterOptions so;
    so.url = join_endpoint_path(endpoint, "/v1/traces");
    so.content_type = otlp::HttpRequestContentType::kBinary;
    so.timeout = kExportTimeout;
    otlp::OtlpHttpMetricExporterOptions mo;
    mo.url = join_endpoint_path(endpoint, "/v1/metrics");
    mo.content_type = otlp::HttpRequestContentType::kBinary;
    mo.timeout = kExportTimeout;
    so.ssl_ca_cert_path = ca_cert_path;
    mo.ssl_ca_cert_path = ca_cert_path;
    for (const auto& [k, v] : otlp_export_headers(endpoint)) {
      so.http_headers.emplace(k, v);
      mo.http_headers.emplace(k, v);
    }
    out.spans = otlp::OtlpHttpExporterFactory::Create(so);
    out.metrics = otlp::OtlpHttpMetricExporterFactory::Create(mo);
  } else {
    // An empty host stops here with an error that quotes the endpoint, before any channel options
    // are filled in.
    if (host_of(endpoint).empty()) {
      return std::unexpected("the OTLP endpoint \"" + std::string(endpoint) + "\" names no collector host");
    }
    otlp::OtlpGrpcExporterOptions so;
    so.endpoint = std::string(endpoint);
    so.timeout = kExportTimeout;
    // A plain-text channel only to this machine; anywhere else the channel needs TLS.
    so.use_ssl_credentials = !is_loopback_endpoint(endpoint);
    otlp::OtlpGrpcMetricExporterOptions mo;
    mo.endpoint = so.endpoint;
    mo.timeout = kExportTimeout;
    mo.use_ssl_credentials = so.use_ssl_credentials;
    out.spans = otlp::OtlpGrpcExporterFactory::Create(so);
    out.metrics = otlp::OtlpGrpcMetricExporterFactory::Create(mo);
  }
  if (!out.spans) return std::unexpected(std::string("the OTLP span exporter could not be built"));
  if (!out.metrics) return std::unexpected(std::string("the OTLP metric exporter could not be built"));
  return out;
}

}  // namespace velto_core::telemetry
