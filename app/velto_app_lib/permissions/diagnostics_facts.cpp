/*
 * Turns a device snapshot and a history entry into the flat records of the diagnostics view. The
 * two builders are independent of each other, keep no state and read nothing but their argument.
 * The tables at the end fix the JSON keys of the trace row and of the timings nested in it; the
 * microphone facts have no table here.
 */
#include "velto_app_lib/permissions/diagnostics_facts.hpp"

#include <fmt/format.h>

#include "velto_core/trace/codecs.hpp"

namespace velto_app_lib::permissions {

namespace cap = velto_core::capture;

namespace {

// The result is empty in three cases: no id, an id that is not listed, and a listed device without
// a name. It therefore cannot tell whether a device exists, which is why the pinned case asks
// is_listed as well.
std::optional<std::string> listed_name(const cap::DeviceSnapshot& s, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  for (const auto& d : s.devices) {
    if (d.id == *id) return d.name;
  }
  return std::nullopt;
}

bool is_listed(const cap::DeviceSnapshot& s, const std::string& id) {
  for (const auto& d : s.devices) {
    if (d.id == id) return true;
  }
  return false;
}

}  // namespace

DiagnosticsMicFacts diagnostics_mic_facts(const cap::DeviceSnapshot& s) {
  DiagnosticsMicFacts f;
  std::visit(
      [&](const auto& chosen) {
        using T = std::decay_t<decltype(chosen)>;
        // Both choices end at the default device and differ only in fell_back. Here found says
        // that there is a default id, so it can be true while the name is empty.
        if constexpr (std::is_same_v<T, cap::ChosenSystemDefault> || std::is_same_v<T, cap::ChosenFellBack>) {
          f.name = listed_name(s, s.default_id);
          f.found = s.default_id.has_value();
          f.fell_back = std::is_same_v<T, cap::ChosenFellBack>;
        } else if constexpr (std::is_same_v<T, cap::ChosenPinned>) {
          // Set before the lookup and whatever it finds: a pinned device that is gone gives pinned
          // true, found false and no name.
          f.pinned = true;
          f.found = is_listed(s, chosen.id);
          f.name = listed_name(s, chosen.id);
        } else {
          // This branch takes whatever alternative is not named above. One added later would land
          // here too, and would compile only if it has a matched_name.
          f.name = chosen.matched_name;
          f.found = true;
          f.rebound_by_name = true;
        }
      },
      s.choice.device);
  return f;
}

DiagnosticsTraceRow diagnostics_recent_outcome(const velto_core::history::HistoryEntry& entry) {
  const auto& t = entry.trace;
  DiagnosticsTraceRow r;
  r.trace_id = t.trace_id;
  r.inserted_at_unix_ms = entry.inserted_at_unix_ms;
  r.outcome = t.outcome;
  r.failed_stage = t.failed_stage;
  // Filled by position, so the order must follow the fields of StageTimingsView. They share one
  // type, and two swapped values would compile without a word.
  r.timings_ms = StageTimingsView{t.timings_ms.hotkey, t.timings_ms.capture, t.timings_ms.vad_trim, t.timings_ms.asr,
                                  t.timings_ms.normalize, t.timings_ms.cleanup, t.timings_ms.inject, t.timings_ms.e2e};
  r.cost_usd = t.cost.total_cost_usd;
  // The row tells only that a raw or a cleaned text exists; the text itself is not copied into it.
  r.has_text = entry.raw_text.has_value() || entry.cleaned_text.has_value();
  r.rms_dbfs = t.audio.rms_dbfs;
  r.peak_dbfs = t.audio.peak_dbfs;
  // The limit itself gives no hint: -35.0 leaves it empty, -35.1 sets it. The text rounds to one
  // decimal, so a peak of -35.04 gets the hint and reads as -35.0. Without a measured peak there
  // is no hint.
  if (t.audio.peak_dbfs && *t.audio.peak_dbfs < -35.0f) {
    r.low_level_hint = fmt::format("Mic input looks quiet (peak {:.1f} dBFS). Try moving closer to the mic or raising its input gain.",
                                   *t.audio.peak_dbfs);
  }
  r.input_device = t.audio.input_device;
  if (t.failure) r.failure_error = t.failure->error;
  // A failed dictation lost everything and so never counts as a partial loss. For the other
  // outcomes one of the three causes is enough.
  r.partial_loss = t.outcome != velto_core::trace::DictationOutcome::Failed &&
                   (t.audio.device_lost || t.audio.denoise_flush_lost || t.auto_stop == velto_core::trace::AutoStopCause::NoSignal);
  r.device_rebound_by_name = t.audio.device_rebound_by_name;
  r.device_fell_back = t.audio.device_fell_back;
  r.words_dictated = t.words_dictated;
  return r;
}

namespace {
namespace json = velto_base::json;
constexpr auto kStageTimingsView = json::Fields{
    json::req("hotkey", &StageTimingsView::hotkey),   json::req("capture", &StageTimingsView::capture),
    json::req("vadTrim", &StageTimingsView::vad_trim), json::req("asr", &StageTimingsView::asr),
    json::req("normalize", &StageTimingsView::normalize), json::req("cleanup", &StageTimingsView::cleanup),
    json::req("inject", &StageTimingsView::inject),   json::req("e2e", &StageTimingsView::e2e),
};
// An empty optional keeps its key and is written as null, as in "lowLevelHint":null.
constexpr auto kDiagnosticsTraceRow = json::Fields{
    json::req("traceId", &DiagnosticsTraceRow::trace_id),
    json::req("insertedAtUnixMs", &DiagnosticsTraceRow::inserted_at_unix_ms),
    json::req("outcome", &DiagnosticsTraceRow::outcome),
    json::req("failedStage", &DiagnosticsTraceRow::failed_stage),
    json::req("timingsMs", &DiagnosticsTraceRow::timings_ms),
    json::req("costUsd", &DiagnosticsTraceRow::cost_usd),
    json::req("hasText", &DiagnosticsTraceRow::has_text),
    json::req("rmsDbfs", &DiagnosticsTraceRow::rms_dbfs),
    json::req("peakDbfs", &DiagnosticsTraceRow::peak_dbfs),
    json::req("lowLevelHint", &DiagnosticsTraceRow::low_level_hint),
    json::req("inputDevice", &DiagnosticsTraceRow::input_device),
    json::req("failureError", &DiagnosticsTraceRow::failure_error),
    json::req("partialLoss", &DiagnosticsTraceRow::partial_loss),
    json::req("deviceReboundByName", &DiagnosticsTraceRow::device_rebound_by_name),
    json::req("deviceFellBack", &DiagnosticsTraceRow::device_fell_back),
    json::req("wordsDictated", &DiagnosticsTraceRow::words_dictated),
};
}  // namespace

}  // namespace velto_app_lib::permissions

// The tables have internal linkage, so these records must stay in the same source file, outside
// the namespace and with full names.
VELTO_JSON_RECORD(velto_app_lib::permissions::StageTimingsView, "struct StageTimings", velto_app_lib::permissions::kStageTimingsView)
VELTO_JSON_RECORD(velto_app_lib::permissions::DiagnosticsTraceRow, "struct DiagnosticsTraceRow",
                  velto_app_lib::permissions::kDiagnosticsTraceRow)
