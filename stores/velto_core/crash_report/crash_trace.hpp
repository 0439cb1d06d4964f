#pragma once
// One crash as the crash reporter hands it to the trace sinks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/trace/machine_info.hpp"
#include "velto_core/trace/values.hpp"

namespace velto_core::crash_report {

enum class CrashKind : std::uint8_t { Panic, Native };

// Fields in the order the sinks write them; `pid` is only for merging and is not written.
struct CrashTrace {
  CrashKind kind = CrashKind::Panic;
  trace::Capability capability = trace::Capability::Unknown;
  std::string build;
  std::optional<std::string> build_id;
  std::optional<std::string> os_version;
  std::optional<std::string> exception;
  std::optional<std::string> exception_codes;
  std::optional<std::string> termination;
  std::optional<std::string> thread;
  std::vector<std::string> frames;
  std::optional<std::string> location;
  std::optional<std::string> message;
  std::string signature;
  trace::MachineInfo machine;
  std::optional<std::uint32_t> pid;
  friend bool operator==(const CrashTrace&, const CrashTrace&) = default;
};

}  // namespace velto_core::crash_report
