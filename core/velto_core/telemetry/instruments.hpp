#pragma once
// The metric instruments every telemetry pipeline registers, in registration order: name,
// kind, unit, explicit bucket boundaries and description. Names and descriptions leave the
// machine with every metrics export, so they are used exactly as written here.
#include <cstdint>
#include <span>
#include <string_view>

namespace velto_core::telemetry {

enum class InstrumentKind : std::uint8_t { CounterU64, CounterF64, HistogramU64, HistogramF64, GaugeU64 };

struct InstrumentSpec {
  std::string_view name;
  InstrumentKind kind;
  std::string_view unit;                // empty: none
  std::span<const double> boundaries;   // empty: the default explicit buckets
  std::string_view description;
};

// 93 rows; only "ravo.process.rss_mb" is observed by a callback.
std::span<const InstrumentSpec> instrument_vocabulary();

inline constexpr std::string_view kRssGauge = "ravo.process.rss_mb";

}  // namespace velto_core::telemetry
