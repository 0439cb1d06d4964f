#pragma once
// The diagnostics page's commands and what they answer.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_app_lib/permissions/diagnostics_facts.hpp"
#include "velto_app_lib/records/app_views.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_app_lib::commands {
class Registry;
}

namespace velto_app_lib::diagnostics {

struct DiagnosticsPermissions {
  records::PermissionReport mic;
  std::optional<records::PermissionReport> accessibility;
};

// How dictation has gone since start.
struct DiagnosticsSnapshot {
  DiagnosticsPermissions permissions;
  double session_cost_usd_since_launch = 0;
  std::vector<permissions::DiagnosticsTraceRow> history_traces;
  std::uint64_t orphaned_stage_threads = 0;
  std::uint64_t notification_emit_failures = 0;
  std::optional<std::string> machine_gpu;
  std::optional<std::string> machine_cpu;
  std::optional<std::string> mic_device_name;
  bool mic_device_found = false;
  bool mic_device_pinned = false;
  bool mic_device_rebound_by_name = false;
  bool mic_device_fell_back = false;
};

// One dictation's texts as recognised and after cleanup, none where nothing is kept.
struct HistoryTexts {
  std::optional<std::string> raw_text;
  std::optional<std::string> cleaned_text;
};

void add_diagnostics_commands(commands::Registry& registry);

}  // namespace velto_app_lib::diagnostics

VELTO_JSON_CODEC(velto_app_lib::diagnostics::DiagnosticsPermissions);
VELTO_JSON_CODEC(velto_app_lib::diagnostics::DiagnosticsSnapshot);
VELTO_JSON_CODEC(velto_app_lib::diagnostics::HistoryTexts);
