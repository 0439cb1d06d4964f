/*
 * Stores what the test receivers decode and lets a test read it back. Nested OTLP requests are
 * flattened into plain lists of spans and points, and the readers return copies made under the
 * same mutex, so a test can look while exports are still arriving. A flag and a condition variable
 * hold back threads that call wait_while_stalled() until the stall ends or its time limit passes.
 */
#include "velto_core/telemetry/otlp_collector_test_support.hpp"
#include "velto_base/sync/mutex.hpp"

#include <chrono>

#include <opentelemetry/proto/collector/metrics/v1/metrics_service.pb.h>
#include <opentelemetry/proto/collector/trace/v1/trace_service.pb.h>

namespace velto_core::telemetry {
namespace {

// A value of another kind, such as an array, or one that is not set, comes out as an empty string.
OtlpValue otlp_value(const opentelemetry::proto::common::v1::AnyValue& v) {
  if (v.has_bool_value()) return v.bool_value();
  if (v.has_int_value()) return static_cast<std::int64_t>(v.int_value());
  if (v.has_double_value()) return v.double_value();
  return v.string_value();
}

}  // namespace

// Returns the first match, or null when the key is absent. The pointer leads into this span and is
// valid only while its attributes stay unchanged.
const OtlpValue* CollectedSpan::find(const std::string& key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

void OtlpCollector::add_traces(const opentelemetry::proto::collector::trace::v1::ExportTraceServiceRequest& req) {
  velto_base::sync::LockGuard lock(mutex_);
  for (const auto& rs : req.resource_spans()) {
    // The resource is sent once for a whole group of spans; each span gets a copy, so that it can
    // be checked on its own.
    std::map<std::string, OtlpValue> resource;
    for (const auto& kv : rs.resource().attributes()) resource[kv.key()] = otlp_value(kv.value());
    for (const auto& ss : rs.scope_spans()) {
      for (const auto& sp : ss.spans()) {
        CollectedSpan c{sp.name(), ss.scope().name(), {}, resource};
        for (const auto& kv : sp.attributes()) c.attributes.emplace_back(kv.key(), otlp_value(kv.value()));
        spans_.push_back(std::move(c));
      }
    }
  }
  cv_.notify_all();
}

void OtlpCollector::add_metrics(const opentelemetry::proto::collector::metrics::v1::ExportMetricsServiceRequest& req) {
  velto_base::sync::LockGuard lock(mutex_);
  for (const auto& rm : req.resource_metrics()) {
    for (const auto& sm : rm.scope_metrics()) {
      for (const auto& m : sm.metrics()) {
        auto labels_of = [](const auto& attrs) {
          std::map<std::string, std::string> l;
          // Labels are kept as text, so an attribute that is not a string appears with an empty
          // value.
          for (const auto& kv : attrs) l[kv.key()] = kv.value().string_value();
          return l;
        };
        // Only sums, histograms and gauges are kept; a metric of another kind adds no point.
        if (m.has_sum()) {
          for (const auto& p : m.sum().data_points()) {
            CollectedPoint c{m.name(), m.description(), m.unit(), "sum", labels_of(p.attributes())};
            // Integer and floating point values both end up as a double, which is exact for whole
            // numbers up to 2^53.
            c.value = p.has_as_int() ? static_cast<double>(p.as_int()) : p.as_double();
            points_.push_back(std::move(c));
          }
        } else if (m.has_histogram()) {
          for (const auto& p : m.histogram().data_points()) {
            CollectedPoint c{m.name(), m.description(), m.unit(), "histogram", labels_of(p.attributes())};
            c.count = p.count();
            c.sum = p.sum();
            // Only the boundaries are kept, not the count in each bucket; n boundaries separate n
            // + 1 buckets.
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

std::vector<CollectedSpan> OtlpCollector::spans() const {
  velto_base::sync::LockGuard lock(mutex_);
  return spans_;
}

std::vector<CollectedPoint> OtlpCollector::points() const {
  velto_base::sync::LockGuard lock(mutex_);
  return points_;
}

std::optional<CollectedPoint> OtlpCollector::point(const std::string& name,
                                                   const std::map<std::string, std::string>& labels) const {
  velto_base::sync::LockGuard lock(mutex_);
  // Searches from the newest point back. If a cumulative counter was exported as 2 and later as 5,
  // both are in the list and 5 is returned. The labels must match as a whole: asking for only some
  // of them finds nothing.
  for (auto it = points_.rbegin(); it != points_.rend(); ++it) {
    if (it->name == name && it->labels == labels) return *it;
  }
  return std::nullopt;
}

std::vector<std::string> OtlpCollector::authorization_headers() const {
  velto_base::sync::LockGuard lock(mutex_);
  return authorization_;
}

void OtlpCollector::stall(bool on) {
  velto_base::sync::LockGuard lock(mutex_);
  stalled_ = on;
  // Needed when the stall ends, to wake the waiting threads; when it begins, a woken thread sees
  // the flag and waits on.
  cv_.notify_all();
}

void OtlpCollector::wait_while_stalled() {
  velto_base::sync::UniqueLock lock(mutex_);
  // Waiting releases the mutex, so stall(false) and the other methods can run meanwhile. After 10
  // seconds the wait gives up even if the stall is still on, so a receiver's thread cannot hang
  // for good.
  cv_.wait_for(lock.native(), std::chrono::seconds(10), [&]() VELTO_REQUIRES(mutex_) { return !stalled_; });
}

void OtlpCollector::note_authorization(std::string value) {
  velto_base::sync::LockGuard lock(mutex_);
  // Each value is added in the order of the calls, repeats included.
  authorization_.push_back(std::move(value));
}

}  // namespace velto_core::telemetry
