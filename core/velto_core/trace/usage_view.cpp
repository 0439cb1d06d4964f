/*
 * Reads a narrow view of a usage record from JSON text: the outcome, the dictated words, two
 * timings and the number of attempts. Both entry points parse the text first and then go down
 * through nested tables, in which a row can name the codec for the object below it. The inner
 * tables and codecs therefore have to be declared before the outer ones.
 */
#include "velto_core/trace/usage_view.hpp"

#include <tuple>

#include "velto_core/trace/codecs.hpp"

namespace velto_core::trace {
namespace {

// The number of elements of the attempts list; the elements are not read.
struct AttemptCount {
  // A list of three attempts reads as 3 and an empty list as 0, whatever the elements hold; a
  // value that is not an array is an error.
  static json::Result<std::uint64_t> read(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    return v.items().size();
  }
  static void write(json::Writer& w, std::uint64_t n) { w.unsigned_number(n); }
};

constexpr auto kUsageTimings = std::tuple{
    json::pos_req(json::opt("e2e", &UsageTimings::e2e)),
    json::pos_req(json::opt("cleanup", &UsageTimings::cleanup)),
};

constexpr auto kUsageCost = std::tuple{json::opt<AttemptCount>("attempts", &UsageCost::attempts)};

struct UsageTimingsCodec {
  static json::Result<UsageTimings> read(const json::Value& v) {
    return json::read_record<UsageTimings>(v, "struct UsageTimings", kUsageTimings, true);
  }
  static void write(json::Writer& w, const UsageTimings& x) { json::write_record(w, x, kUsageTimings); }
};

struct UsageCostCodec {
  static json::Result<UsageCost> read(const json::Value& v) {
    return json::read_record<UsageCost>(v, "struct UsageCost", kUsageCost, true);
  }
  static void write(json::Writer& w, const UsageCost& x) { json::write_record(w, x, kUsageCost); }
};

constexpr auto kUsageTrace = std::tuple{
    json::req("outcome", &UsageTrace::outcome),
    json::opt("words_dictated", &UsageTrace::words_dictated),
    json::opt<UsageTimingsCodec>("timings_ms", &UsageTrace::timings_ms),
    json::opt<UsageCostCodec>("cost", &UsageTrace::cost),
};

struct UsageTraceCodec {
  static json::Result<UsageTrace> read(const json::Value& v) {
    return json::read_record<UsageTrace>(v, "struct UsageTrace", kUsageTrace, true);
  }
  static void write(json::Writer& w, const UsageTrace& x) { json::write_record(w, x, kUsageTrace); }
};

constexpr auto kUsageRecord = std::tuple{json::req<UsageTraceCodec>("trace", &UsageRecord::trace)};

}  // namespace

// Expects the trace wrapped in an outer object under the key "trace". Malformed text and a wrong
// shape both come back through the same error type.
json::Result<UsageRecord> deserialize_usage_record(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return json::read_record<UsageRecord>(*v, "struct UsageRecord", kUsageRecord, true);
}

// Expects the trace object itself at the top level, that is, what a full record holds under
// "trace".
json::Result<UsageTrace> deserialize_usage_trace(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return UsageTraceCodec::read(*v);
}

}  // namespace velto_core::trace
