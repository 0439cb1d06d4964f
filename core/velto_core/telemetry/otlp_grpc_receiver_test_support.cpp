/*
 * Runs a gRPC server inside the test process that passes decoded trace and metric requests to a
 * shared OtlpCollector. Each call first waits for as long as the collector is stalled, which lets
 * a test hold an exporter in mid-request, and then stores the request and answers OK.
 */
#include <chrono>

#include <grpcpp/grpcpp.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.grpc.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.grpc.pb.h>

#include "velto_core/telemetry/otlp_collector_test_support.hpp"

namespace velto_core::telemetry {
namespace trace_v1 = opentelemetry::proto::collector::trace::v1;
namespace metrics_v1 = opentelemetry::proto::collector::metrics::v1;

// The builder keeps plain pointers to the two services, so they must outlive the running server.
// Declaring server last means it is destroyed first.
struct OtlpGrpcReceiver::Server {
  struct TraceExports final : trace_v1::TraceService::Service {
    explicit TraceExports(OtlpCollector& collector) : c(collector) {}
    grpc::Status Export(grpc::ServerContext*, const trace_v1::ExportTraceServiceRequest* req,
                        trace_v1::ExportTraceServiceResponse*) override {
      c.wait_while_stalled();
      c.add_traces(*req);
      return grpc::Status::OK;
    }
    OtlpCollector& c;
  };
  struct MetricExports final : metrics_v1::MetricsService::Service {
    explicit MetricExports(OtlpCollector& collector) : c(collector) {}
    grpc::Status Export(grpc::ServerContext*, const metrics_v1::ExportMetricsServiceRequest* req,
                        metrics_v1::ExportMetricsServiceResponse*) override {
      c.wait_while_stalled();
      c.add_metrics(*req);
      return grpc::Status::OK;
    }
    OtlpCollector& c;
  };

  explicit Server(OtlpCollector& collector) : traces(collector), metrics(collector) {}
  TraceExports traces;
  MetricExports metrics;
  std::unique_ptr<grpc::Server> server;
};

OtlpGrpcReceiver::OtlpGrpcReceiver(OtlpCollector& collector)
    : collector_(collector), server_(std::make_unique<Server>(collector)) {
  grpc::ServerBuilder b;
  // Port 0 lets the system pick a free port. The number is written to port_ by BuildAndStart, not
  // by this call.
  b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port_);
  b.RegisterService(&server_->traces);
  b.RegisterService(&server_->metrics);
  server_->server = b.BuildAndStart();
}

OtlpGrpcReceiver::~OtlpGrpcReceiver() {
  // Handlers still blocked on a stalled collector would use up the shutdown's two seconds, so they
  // are let go first. Calls left after that deadline are cancelled.
  collector_.stall(false);
  server_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
}

}  // namespace velto_core::telemetry
