#pragma once
// For tests only: an OTLP collector on this machine that decodes what the exporters send,
// over HTTP with protobuf bodies (TLS, with a certificate made for the run) and over gRPC.
// It can stall its answers to exercise drain and release. The receivers' servers and the
// protobuf decoding are compiled apart (otlp_*_test_support.cpp): a program that uses them
// lists those files and links opentelemetry-cpp::proto, proto_grpc and cpp-httplib.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "velto_base/sync/mutex.hpp"

namespace opentelemetry::proto::collector::trace::v1 {
class ExportTraceServiceRequest;
}
namespace opentelemetry::proto::collector::metrics::v1 {
class ExportMetricsServiceRequest;
}

namespace velto_core::telemetry {

using OtlpValue = std::variant<bool, std::int64_t, double, std::string>;

struct CollectedSpan {
  std::string name;
  std::string scope;
  std::vector<std::pair<std::string, OtlpValue>> attributes;  // in the order they arrived
  std::map<std::string, OtlpValue> resource;
  const OtlpValue* find(const std::string& key) const;
};

struct CollectedPoint {
  std::string name;
  std::string description;
  std::string unit;
  std::string kind;  // "sum", "histogram", "gauge"
  std::map<std::string, std::string> labels;
  double value = 0;       // sums and gauges
  std::uint64_t count = 0;  // histograms
  double sum = 0;
  std::vector<double> bounds;
};

class OtlpCollector {
 public:
  void add_traces(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& req);
  void add_metrics(const opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest& req);

  std::vector<CollectedSpan> spans() const;
  std::vector<CollectedPoint> points() const;
  // The last exported point of an instrument with exactly these labels (cumulative sums).
  std::optional<CollectedPoint> point(const std::string& name, const std::map<std::string, std::string>& labels) const;
  std::vector<std::string> authorization_headers() const;

  // While stalled, every export waits (bounded) before it is answered.
  void stall(bool on);
  void wait_while_stalled();
  void note_authorization(std::string value);

 private:
  mutable velto_base::sync::Mutex mutex_;
  std::condition_variable cv_;
  std::vector<CollectedSpan> spans_ VELTO_GUARDED_BY(mutex_);
  std::vector<CollectedPoint> points_ VELTO_GUARDED_BY(mutex_);
  std::vector<std::string> authorization_ VELTO_GUARDED_BY(mutex_);
  bool stalled_ VELTO_GUARDED_BY(mutex_) = false;
};

// HTTPS receiver on 127.0.0.1 with a self-signed certificate made in `dir`.
class OtlpHttpsReceiver {
 public:
  OtlpHttpsReceiver(OtlpCollector& collector, const std::string& dir);
  ~OtlpHttpsReceiver();
  OtlpHttpsReceiver(const OtlpHttpsReceiver&) = delete;
  OtlpHttpsReceiver& operator=(const OtlpHttpsReceiver&) = delete;
  bool ok() const { return ok_; }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  const std::string& ca_cert() const { return cert_; }

 private:
  struct Server;
  OtlpCollector& collector_;
  std::string cert_, key_;
  bool ok_ = false;
  int port_ = 0;
  std::unique_ptr<Server> server_;
};

// Plain-text gRPC receiver on 127.0.0.1.
class OtlpGrpcReceiver {
 public:
  explicit OtlpGrpcReceiver(OtlpCollector& collector);
  ~OtlpGrpcReceiver();
  OtlpGrpcReceiver(const OtlpGrpcReceiver&) = delete;
  OtlpGrpcReceiver& operator=(const OtlpGrpcReceiver&) = delete;
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  struct Server;
  OtlpCollector& collector_;
  int port_ = 0;
  std::unique_ptr<Server> server_;
};

}  // namespace velto_core::telemetry
