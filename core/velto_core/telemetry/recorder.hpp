#pragma once
// Where the telemetry recordings put their metric points and spans. The OTLP pipeline's
// recorder hands them to the OpenTelemetry SDK; tests use a recorder that lists them.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_core/telemetry/attributes.hpp"

namespace velto_core::telemetry {

class Recorder {
 public:
  virtual ~Recorder() = default;
  // A counter adds, a histogram records; the instrument's kind decides.
  virtual void point(std::string_view instrument, std::uint64_t value, const Labels& labels) = 0;
  virtual void point(std::string_view instrument, double value, const Labels& labels) = 0;
  // One marker span: started and ended now, durations travel as attributes.
  virtual void span(std::string_view name, const Attributes& attributes) = 0;
};

// Lists every point and span, in order.
class ListingRecorder final : public Recorder {
 public:
  struct Point {
    std::string instrument;
    std::variant<std::uint64_t, double> value;
    Labels labels;
  };
  struct Span {
    std::string name;
    Attributes attributes;
  };
  void point(std::string_view instrument, std::uint64_t value, const Labels& labels) override {
    points.push_back({std::string(instrument), value, labels});
  }
  void point(std::string_view instrument, double value, const Labels& labels) override {
    points.push_back({std::string(instrument), value, labels});
  }
  void span(std::string_view name, const Attributes& attributes) override {
    spans.push_back({std::string(name), attributes});
  }
  std::vector<Point> points;
  std::vector<Span> spans;
};

}  // namespace velto_core::telemetry
