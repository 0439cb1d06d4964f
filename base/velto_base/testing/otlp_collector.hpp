/*
 * Decodes OTLP export requests into plain structs that a test can look through. One collector
 * holds the results, and the HTTPS and gRPC receivers keep a reference to it, so it must outlive
 * them. An export runs on a server thread: it waits while the collector is stalled, is unpacked
 * under the collector's mutex and is then answered. The test reads from its own thread through
 * accessors that copy under the same mutex. Only the HTTPS receiver records authorization headers.
 * Both receivers lift a stall before they shut down.
 */
#pragma once
// For tests only: an OTLP collector on this machine that decodes what the exporters send,
// over HTTP with protobuf bodies (TLS, with a certificate made for the run) and over gRPC.
// It can stall its answers to exercise drain and release. Link opentelemetry-cpp::proto and
// proto_grpc and cpp-httplib into the test program that includes this.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <grpcpp/grpcpp.h>
#include <httplib.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h>

namespace velto_base::testing {

using OtlpValue = std::variant<bool, std::int64_t, double, std::string>;

// Carries its own copy of the resource and scope name, so a span can be checked without the
// request it came in.
struct CollectedSpan {
  std::string name;
  std::string scope;
  std::vector<std::pair<std::string, OtlpValue>> attributes;  // in the order they arrived
  std::map<std::string, OtlpValue> resource;
  // The first entry wins when a key arrived twice. The pointer leads into this object's
  // attributes, so keep the span (spans() returns copies) for as long as the pointer is used.
  const OtlpValue* find(const std::string& key) const {
    for (const auto& [k, v] : attributes) {
      if (k == key) return &v;
    }
    return nullptr;
  }
};

// One data point, not one instrument: a counter with three label sets gives three of these per
// export, and later exports add more.
struct CollectedPoint {
  std::string name;
  std::string description;
  std::string unit;
  std::string kind;  // "sum", "histogram", "gauge"
  std::map<std::string, std::string> labels;
  double value = 0;       // sums and gauges
  std::uint64_t count = 0;  // histograms
  // Set for histograms, as are the bounds; the counts of the single buckets are not kept.
  double sum = 0;
  std::vector<double> bounds;
};

struct CollectedHeaders {
  std::string authorization;
};

class OtlpCollector {
 public:
  // Flattens resource, scope and span into one list. The lock is held for the whole request, so a
  // reader sees all of its spans or none.
  void add_traces(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& req) {
    std::lock_guard lock(mutex_);
    for (const auto& rs : req.resource_spans()) {
      std::map<std::string, OtlpValue> resource;
      // A resource key sent twice keeps its last value, unlike a span's attributes, where both
      // entries stay.
      for (const auto& kv : rs.resource().attributes()) resource[kv.key()] = value(kv.value());
      for (const auto& ss : rs.scope_spans()) {
        for (const auto& sp : ss.spans()) {
          CollectedSpan c{sp.name(), ss.scope().name(), {}, resource};
          for (const auto& kv : sp.attributes()) c.attributes.emplace_back(kv.key(), value(kv.value()));
          spans_.push_back(std::move(c));
        }
      }
    }
    cv_.notify_all();
  }

  void add_metrics(const opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest& req) {
    std::lock_guard lock(mutex_);
    for (const auto& rm : req.resource_metrics()) {
      for (const auto& sm : rm.scope_metrics()) {
        for (const auto& m : sm.metrics()) {
          // Reads the string member alone, so a label holding a number or a bool comes out as
          // empty text.
          auto labels_of = [](const auto& attrs) {
            std::map<std::string, std::string> l;
            for (const auto& kv : attrs) l[kv.key()] = kv.value().string_value();
            return l;
          };
          // A metric carries one kind of data. Kinds other than these three, such as a summary,
          // add no point.
          if (m.has_sum()) {
            for (const auto& p : m.sum().data_points()) {
              CollectedPoint c{m.name(), m.description(), m.unit(), "sum", labels_of(p.attributes())};
              // Integer and floating counters share one field: an integer 3 is stored as 3.0, and
              // integers beyond 2^53 may be rounded.
              c.value = p.has_as_int() ? static_cast<double>(p.as_int()) : p.as_double();
              points_.push_back(std::move(c));
            }
          } else if (m.has_histogram()) {
            for (const auto& p : m.histogram().data_points()) {
              CollectedPoint c{m.name(), m.description(), m.unit(), "histogram", labels_of(p.attributes())};
              c.count = p.count();
              c.sum = p.sum();
              c.bounds.assign(p.explicit_bounds().begin(), p.explicit_bounds().end());
              points_.push_back(std::move(c));
            }
          } else if (m.has_gauge()) {
            for (const auto& p : m.gauge().data_points()) {
              CollectedPoint c{m.name(), m.description(), m.unit(), "gauge", labels_of(p.attributes())};
              c.value = p.has_as_int() ? static_cast<double>(p.as_int()) : p.as_double();
              points_.push_back(std::move(c));
            }
          }
        }
      }
    }
    cv_.notify_all();
  }

  // A copy, so exports that arrive later neither change it nor race with the test reading it.
  std::vector<CollectedSpan> spans() const {
    std::lock_guard lock(mutex_);
    return spans_;
  }
  std::vector<CollectedPoint> points() const {
    std::lock_guard lock(mutex_);
    return points_;
  }
  // The last exported point of an instrument with exactly these labels (cumulative sums).
  std::optional<CollectedPoint> point(const std::string& name, const std::map<std::string, std::string>& labels) const {
    std::lock_guard lock(mutex_);
    // Points are appended as they arrive, so the search starts at the back: after exports of 2 and
    // then 5 for the same labels it returns 5. The label maps must be equal; a point with one
    // label more does not match.
    for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
      if (it->name == name && it->labels == labels) return *it;
    }
    return std::nullopt;
  }
  std::vector<std::string> authorization_headers() const {
    std::lock_guard lock(mutex_);
    return authorization_;
  }

  // While stalled, every export waits (bounded) before it is answered.
  void stall(bool on) {
    // Turning the stall off must wake the waiting exports, or they would sleep until their own
    // time limit.
    std::lock_guard lock(mutex_);
    stalled_ = on;
    cv_.notify_all();
  }
  void wait_while_stalled() {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex, so stall(false) and the readers can get in meanwhile. After 10
    // seconds it returns even if still stalled, and the export is then recorded and answered as
    // usual.
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !stalled_; });
  }
  void note_authorization(std::string value) {
    std::lock_guard lock(mutex_);
    authorization_.push_back(std::move(value));
  }

 private:
  // Arrays, key-value lists, bytes and an unset value have no alternative in OtlpValue; they fall
  // through to string_value(), which is empty for them.
  static OtlpValue value(const opentelemetry::proto::common::v1::AnyValue& v) {
    if (v.has_bool_value()) return v.bool_value();
    if (v.has_int_value()) return static_cast<std::int64_t>(v.int_value());
    if (v.has_double_value()) return v.double_value();
    return v.string_value();
  }

  // Guards every member below. It is mutable so that the const readers can lock it too.
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<CollectedSpan> spans_;
  std::vector<CollectedPoint> points_;
  std::vector<std::string> authorization_;
  bool stalled_ = false;
};

// HTTPS receiver on 127.0.0.1 with a self-signed certificate made in `dir`.
class OtlpHttpsReceiver {
 public:
  // Returns once the server is accepting, so a test can export right after construction. The
  // certificate has to exist before the server is made, since the server loads both files in its
  // constructor.
  OtlpHttpsReceiver(OtlpCollector& collector, const std::string& dir) : collector_(collector) {
    cert_ = dir + "/collector-cert.pem";
    key_ = dir + "/collector-key.pem";
    // The key is left without a passphrase so that the server can load it unattended. Clients
    // check an IP address against the subjectAltName, which is why the address stands there as
    // well as in the subject.
    const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                            "subjectAltName=IP:127.0.0.1 -keyout " + key_ + " -out " + cert_ + " >/dev/null 2>&1";
    // True only when the shell ran openssl and it exited with 0; its output is discarded, so this
    // is all a test learns of a failure.
    ok_ = std::system(cmd.c_str()) == 0;
    server_ = std::make_unique<httplib::SSLServer>(cert_.c_str(), key_.c_str());
    // The stall comes first, so while it lasts neither the header nor the spans of this request
    // can be seen in the collector.
    server_->Post("/v1/traces", [this](const httplib::Request& req, httplib::Response& res) {
      collector_.wait_while_stalled();
      // A request without the header adds an empty string, so the list has one entry for each
      // request that got this far.
      collector_.note_authorization(req.get_header_value("authorization"));
      opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest m;
      // A body that does not parse is answered with 400 and adds no spans, though its header has
      // been noted by now.
      if (!m.ParseFromString(req.body)) res.status = 400;
      else collector_.add_traces(m);
      res.set_content(std::string(), "application/x-protobuf");
    });
    server_->Post("/v1/metrics", [this](const httplib::Request& req, httplib::Response& res) {
      collector_.wait_while_stalled();
      collector_.note_authorization(req.get_header_value("authorization"));
      opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest m;
      if (!m.ParseFromString(req.body)) res.status = 400;
      else collector_.add_metrics(m);
      res.set_content(std::string(), "application/x-protobuf");
    });
    // The system picks a free port, so test programs can run side by side. Binding here, before
    // the thread starts, makes the port known to endpoint().
    port_ = server_->bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until stop(), so it needs a thread of its own.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~OtlpHttpsReceiver() {
    // Handlers still held by a stall would delay the join until their wait ran out, so they are
    // let go first.
    collector_.stall(false);
    server_->stop();
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The path of the PEM file, not its contents. The certificate is self-signed, so it serves as
  // its own authority in the exporter's settings.
  const std::string& ca_cert() const { return cert_; }

 private:
  OtlpCollector& collector_;
  std::string cert_, key_;
  bool ok_ = false;
  std::unique_ptr<httplib::SSLServer> server_;
  int port_ = 0;
  std::thread thread_;
};

// Plain-text gRPC receiver on 127.0.0.1.
class OtlpGrpcReceiver {
 public:
  explicit OtlpGrpcReceiver(OtlpCollector& collector) : traces_(collector), metrics_(collector), collector_(collector) {
    grpc::ServerBuilder b;
    // Port 0 asks for any free port; BuildAndStart() writes the chosen one to port_.
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
    b.RegisterService(&traces_);
    b.RegisterService(&metrics_);
    server_ = b.BuildAndStart();
  }
  ~OtlpGrpcReceiver() {
    // Lets waiting exports finish, so that Shutdown need not run to its deadline; calls still open
    // after 2 seconds are cancelled.
    collector_.stall(false);
    server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  }
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  // gRPC has already parsed the message, so unlike the HTTPS handlers there is no malformed case
  // to answer here.
  struct Traces final : opentelemetry::proto::collector::trace::v1::TraceService::Service {
    explicit Traces(OtlpCollector& collector) : c(collector) {}
    grpc::Status Export(grpc::ServerContext*, const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest* req,
                        opentelemetry::proto::collector::trace::v1::ExportTraceServiceResponse*) override {
      c.wait_while_stalled();
      c.add_traces(*req);
      return grpc::Status::OK;
    }
    OtlpCollector& c;
  };
  struct Metrics final : opentelemetry::proto::collector::metrics::v1::MetricsService::Service {
    explicit Metrics(OtlpCollector& collector) : c(collector) {}
    grpc::Status Export(grpc::ServerContext*,
                        const opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest* req,
                        opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceResponse*) override {
      c.wait_while_stalled();
      c.add_metrics(*req);
      return grpc::Status::OK;
    }
    OtlpCollector& c;
  };
  Traces traces_;
  Metrics metrics_;
  OtlpCollector& collector_;
  int port_ = 0;
  // Declared last and so destroyed first: the server uses the two registered services, which must
  // outlive it.
  std::unique_ptr<grpc::Server> server_;
};

}  // namespace velto_base::testing
