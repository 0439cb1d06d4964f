/*
 * Runs an HTTPS server on loopback with a throwaway certificate and passes parsed OTLP bodies to a
 * shared OtlpCollector. The constructor creates the certificate, registers the two routes, binds a
 * port and starts the listening thread, in that order; the destructor releases stalled handlers,
 * stops the server and joins the thread.
 */
#include <chrono>
#include <cstdlib>
#include <thread>

#include <httplib.h>
#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>

#include "velto_core/telemetry/otlp_collector_test_support.hpp"

namespace velto_core::telemetry {

struct OtlpHttpsReceiver::Server {
  Server(const std::string& cert, const std::string& key) : server(cert.c_str(), key.c_str()) {}
  httplib::SSLServer server;
  std::thread thread;
};

OtlpHttpsReceiver::OtlpHttpsReceiver(OtlpCollector& collector, const std::string& dir) : collector_(collector) {
  cert_ = dir + "/collector-cert.pem";
  key_ = dir + "/collector-key.pem";
  // The address stands in subjectAltName because clients that connect by IP check it there.
  const std::string cmd = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 -addext "
                          "subjectAltName=IP:127.0.0.1 -keyout " + key_ + " -out " + cert_ + " >/dev/null 2>&1";
  ok_ = std::system(cmd.c_str()) == 0;
  server_ = std::make_unique<Server>(cert_, key_);
  auto& server = server_->server;
  // The authorization header is noted before the body is parsed, so a request answered with 400
  // leaves its header with the collector but no traces.
  server.Post("/v1/traces", [this](const httplib::Request& req, httplib::Response& res) {
    collector_.wait_while_stalled();
    collector_.note_authorization(req.get_header_value("authorization"));
    opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest m;
    if (!m.ParseFromString(req.body)) res.status = 400;
    else collector_.add_traces(m);
    res.set_content(std::string(), "application/x-protobuf");
  });
  server.Post("/v1/metrics", [this](const httplib::Request& req, httplib::Response& res) {
    collector_.wait_while_stalled();
    collector_.note_authorization(req.get_header_value("authorization"));
    opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest m;
    if (!m.ParseFromString(req.body)) res.status = 400;
    else collector_.add_metrics(m);
    res.set_content(std::string(), "application/x-protobuf");
  });
  // Binding comes before the thread starts, so the port is known here. The wait below matters to
  // the destructor too: stop() does nothing on a server that is not running yet, and the join
  // would then never return.
  port_ = server.bind_to_any_port("127.0.0.1");
  server_->thread = std::thread([&server] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

OtlpHttpsReceiver::~OtlpHttpsReceiver() {
  // The listening thread waits for its handlers as it ends, so a stalled one would block the join.
  collector_.stall(false);
  server_->server.stop();
  server_->thread.join();
}

}  // namespace velto_core::telemetry
