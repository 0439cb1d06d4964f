/*
 * Checks the telemetry helpers on fixed inputs: which attributes appear and in what order, how
 * endpoints are classified and joined, and which endpoints get the bearer header.
 */
#include "velto_core/telemetry/attributes.hpp"

#include <gtest/gtest.h>

namespace velto_core::telemetry {
namespace {

TEST(TelemetryAttributes, BaseOsAndMachineAttributes) {
  EXPECT_EQ(base_metric_attributes(nullptr, "b"), (Labels{{"os", "linux"}, {"build", "b"}, {"source", "live"}}));
  // A record that is present but has an empty os, so the platform's name must not step in.
  trace::MachineInfo empty{""};
  EXPECT_EQ(os_attributes(&empty), (Attributes{{"ravo.machine.os", std::string("")}}));
  trace::MachineInfo full{"linux", "chip", 16, "gpu", "Debian 12"};
  const auto a = machine_attributes(full);
  // os, os_version, chip, ram_gb and gpu, which puts the memory at index 3 although the record
  // lists the system version last.
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[3], (Attribute{"ravo.machine.ram_gb", std::int64_t{16}}));
}

TEST(TelemetryAttributes, TransportDecisionAndPathJoin) {
  EXPECT_TRUE(is_https_endpoint("HTTPS://x"));
  // Seven bytes, one short of the prefix.
  EXPECT_FALSE(is_https_endpoint("https:/"));
  EXPECT_FALSE(is_https_endpoint("http://x"));
  EXPECT_FALSE(is_https_endpoint("h\xC3\xA9tps://x"));
  EXPECT_EQ(join_endpoint_path("https://x///", "/v1/traces"), "https://x/v1/traces");
  EXPECT_EQ(join_endpoint_path("///", "/v1/traces"), "/v1/traces");
}

TEST(TelemetryAttributes, BearerOnlyForTheOwnCollectorOverHttps) {
  const CollectorDeployment d{"ingest.velto.example", "velto.example", std::string(64, 'a')};
  const auto bearer = "Bearer " + std::string(64, 'a');
  for (const char* yes : {"https://ingest.velto.example", "https://INGEST.velto.example:443/x?y#z", "https://eu.velto.example/"}) {
    auto h = otlp_export_headers(yes, d);
    ASSERT_EQ(h.size(), 1u) << yes;
    EXPECT_EQ(h["authorization"], bearer);
  }
  // In turn: no https, the bare domain with nothing in front of it, the domain's text without a
  // dot before it, another domain, and an empty host.
  for (const char* no : {"http://ingest.velto.example", "https://velto.example", "https://evilvelto.example",
                         "https://other.example", "https://"}) {
    EXPECT_TRUE(otlp_export_headers(no, d).empty()) << no;
  }
  // A build given no token sends no header at all.
  EXPECT_TRUE(otlp_export_headers("https://ingest.velto.example", {"ingest.velto.example", "velto.example", ""}).empty());
  // Reads the build's own values, so this holds only in a build that was given no token.
  EXPECT_TRUE(collector_deployment().ingest_token.empty());
}

}  // namespace
}  // namespace velto_core::telemetry
