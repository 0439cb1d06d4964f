#pragma once
// Facts of the diagnostics view: which microphone capture would use and how it was found, and
// one recent dictation as the view lists it.
#include <cstdint>
#include <optional>
#include <string>

#include "velto_core/capture/device_choice.hpp"
#include "velto_core/history/entry.hpp"

namespace velto_app_lib::permissions {

struct DiagnosticsMicFacts {
  std::optional<std::string> name;
  bool found = false;
  bool pinned = false;
  bool rebound_by_name = false;
  bool fell_back = false;
  friend bool operator==(const DiagnosticsMicFacts&, const DiagnosticsMicFacts&) = default;
};

// A pinned microphone that is no longer listed is missing: capture cannot open it.
DiagnosticsMicFacts diagnostics_mic_facts(const velto_core::capture::DeviceSnapshot& snapshot);
std::string write_diagnostics_mic_facts(const DiagnosticsMicFacts& facts);

// The row of one recent dictation, as compact JSON.
std::string diagnostics_recent_outcome(const velto_core::history::HistoryEntry& entry);

}  // namespace velto_app_lib::permissions
