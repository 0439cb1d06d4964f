/*
 * Reads stored JSON text into the small usage structs. The text is first parsed into a value tree,
 * then read_record walks it with one field table per struct. The codec structs let a table name
 * another table's reader for a nested object, so a record leads to its trace, and the trace to its
 * timings and cost. Parse errors and reading errors reach the caller through the same Result.
 */
#include "velto_core/trace/usage_view.hpp"

#include <tuple>

#include "velto_core/trace/codecs.hpp"

namespace velto_core::trace {
namespace {

// The number of elements of the attempts list; the elements are not read.
struct AttemptCount {
  // A list such as `[{},{},{}]` gives 3 whatever its elements hold, and an empty one gives 0. A
  // value that is not an array is a type error, not a count of zero.
  [[nodiscard]] static velto_base::json::Result<std::uint64_t> read(const velto_base::json::Value& v) {
    if (!v.is_array()) return std::unexpected(velto_base::json::invalid_type(v, "a sequence"));
    return v.items().size();
  }
  static void write(velto_base::json::Writer& w, std::uint64_t n) { w.unsigned_number(n); }
};

constexpr auto kUsageTimings = velto_base::json::Fields{
    velto_base::json::pos_req(velto_base::json::opt("e2e", &UsageTimings::e2e)),
    velto_base::json::pos_req(velto_base::json::opt("cleanup", &UsageTimings::cleanup)),
};

constexpr auto kUsageCost = velto_base::json::Fields{velto_base::json::opt<AttemptCount>("attempts", &UsageCost::attempts)};

struct UsageTimingsCodec {
  [[nodiscard]] static velto_base::json::Result<UsageTimings> read(const velto_base::json::Value& v) {
    return velto_base::json::read_record<UsageTimings>(v, "struct UsageTimings", kUsageTimings, true);
  }
  static void write(velto_base::json::Writer& w, const UsageTimings& x) { velto_base::json::write_record(w, x, kUsageTimings); }
};

struct UsageCostCodec {
  [[nodiscard]] static velto_base::json::Result<UsageCost> read(const velto_base::json::Value& v) {
    return velto_base::json::read_record<UsageCost>(v, "struct UsageCost", kUsageCost, true);
  }
  static void write(velto_base::json::Writer& w, const UsageCost& x) { velto_base::json::write_record(w, x, kUsageCost); }
};

// Of these members only the outcome is declared with req.
// `{"outcome":"pasted","cost":{"attempts":[{},{}]}}` gives Pasted with two attempts.
constexpr auto kUsageTrace = velto_base::json::Fields{
    velto_base::json::req("outcome", &UsageTrace::outcome),
    velto_base::json::opt("words_dictated", &UsageTrace::words_dictated),
    velto_base::json::opt<UsageTimingsCodec>("timings_ms", &UsageTrace::timings_ms),
    velto_base::json::opt<UsageCostCodec>("cost", &UsageTrace::cost),
};

struct UsageTraceCodec {
  [[nodiscard]] static velto_base::json::Result<UsageTrace> read(const velto_base::json::Value& v) {
    return velto_base::json::read_record<UsageTrace>(v, "struct UsageTrace", kUsageTrace, true);
  }
  static void write(velto_base::json::Writer& w, const UsageTrace& x) { velto_base::json::write_record(w, x, kUsageTrace); }
};

constexpr auto kUsageRecord = velto_base::json::Fields{velto_base::json::req<UsageTraceCodec>("trace", &UsageRecord::trace)};

}  // namespace

velto_base::json::Result<UsageRecord> deserialize_usage_record(std::string_view text) {
  // The value tree dies with this function. That is fine because the result holds just numbers and
  // an enumerator, so a field added as a view or pointer into the tree would dangle.
  auto v = velto_base::json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return velto_base::json::read_record<UsageRecord>(*v, "struct UsageRecord", kUsageRecord, true);
}

// Takes the trace object itself, without the `trace` member around it that
// deserialize_usage_record expects.
velto_base::json::Result<UsageTrace> deserialize_usage_trace(std::string_view text) {
  auto v = velto_base::json::parse(text);
  if (!v) return std::unexpected(std::move(v.error()));
  return UsageTraceCodec::read(*v);
}

}  // namespace velto_core::trace
