#pragma once
// The loopback gRPC collector the telemetry benchmark exports to, compiled in a file of its
// own: the gRPC and protobuf headers behind it cost more than the benchmark itself.
#include <memory>
#include <string>

namespace telemetry_bench {

class LoopbackCollector {
 public:
  LoopbackCollector();
  ~LoopbackCollector();
  LoopbackCollector(const LoopbackCollector&) = delete;
  LoopbackCollector& operator=(const LoopbackCollector&) = delete;

  std::string endpoint() const;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

}  // namespace telemetry_bench
