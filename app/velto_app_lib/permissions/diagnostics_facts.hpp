#pragma once
// Facts of the diagnostics view: which microphone capture would use and how it was found, and
// one recent dictation as the view lists it.
#include <cstdint>
#include <optional>
#include <string>

#include "velto_base/json/codec.hpp"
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

// How long each stage of a dictation took, where it ran.
struct StageTimingsView {
  std::optional<std::uint64_t> hotkey;
  std::optional<std::uint64_t> capture;
  std::optional<std::uint64_t> vad_trim;
  std::optional<std::uint64_t> asr;
  std::optional<std::uint64_t> normalize;
  std::optional<std::uint64_t> cleanup;
  std::optional<std::uint64_t> inject;
  std::optional<std::uint64_t> e2e;
};

// One recent dictation as the diagnostics view lists it.
struct DiagnosticsTraceRow {
  std::string trace_id;
  std::uint64_t inserted_at_unix_ms = 0;
  velto_core::trace::DictationOutcome outcome = velto_core::trace::DictationOutcome::Pasted;
  std::optional<std::string> failed_stage;
  StageTimingsView timings_ms;
  double cost_usd = 0;
  bool has_text = false;
  std::optional<float> rms_dbfs;
  std::optional<float> peak_dbfs;
  std::optional<std::string> low_level_hint;
  std::optional<std::string> input_device;
  std::optional<std::string> failure_error;
  bool partial_loss = false;
  bool device_rebound_by_name = false;
  bool device_fell_back = false;
  std::uint64_t words_dictated = 0;
};
DiagnosticsTraceRow diagnostics_recent_outcome(const velto_core::history::HistoryEntry& entry);

}  // namespace velto_app_lib::permissions

VELTO_JSON_CODEC(velto_app_lib::permissions::StageTimingsView);
VELTO_JSON_CODEC(velto_app_lib::permissions::DiagnosticsTraceRow);
