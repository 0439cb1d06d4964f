#include "velto_app_lib/permissions/diagnostics_facts.hpp"

#include <fmt/format.h>

#include "velto_base/json/writer.hpp"

namespace velto_app_lib::permissions {

namespace cap = velto_core::capture;

namespace {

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
        if constexpr (std::is_same_v<T, cap::ChosenSystemDefault> || std::is_same_v<T, cap::ChosenFellBack>) {
          f.name = listed_name(s, s.default_id);
          f.found = s.default_id.has_value();
          f.fell_back = std::is_same_v<T, cap::ChosenFellBack>;
        } else if constexpr (std::is_same_v<T, cap::ChosenPinned>) {
          f.pinned = true;
          f.found = is_listed(s, chosen.id);
          f.name = listed_name(s, chosen.id);
        } else {
          f.name = chosen.matched_name;
          f.found = true;
          f.rebound_by_name = true;
        }
      },
      s.choice.device);
  return f;
}

std::string write_diagnostics_mic_facts(const DiagnosticsMicFacts& f) {
  velto_base::json::Writer w;
  w.begin_object();
  w.key("micDeviceName");
  f.name ? w.string(*f.name) : w.null();
  w.key("micDeviceFound");
  w.boolean(f.found);
  w.key("micDevicePinned");
  w.boolean(f.pinned);
  w.key("micDeviceReboundByName");
  w.boolean(f.rebound_by_name);
  w.key("micDeviceFellBack");
  w.boolean(f.fell_back);
  w.end_object();
  return std::move(w).finish().value_or("null");
}

std::string diagnostics_recent_outcome(const velto_core::history::HistoryEntry& entry) {
  const auto& t = entry.trace;
  velto_base::json::Writer w;
  auto opt_u = [&](const std::optional<std::uint64_t>& v) { v ? w.unsigned_number(*v) : w.null(); };
  auto opt_f = [&](const std::optional<float>& v) { v ? w.float32(*v) : w.null(); };
  auto opt_s = [&](const std::optional<std::string>& v) { v ? w.string(*v) : w.null(); };
  w.begin_object();
  w.key("traceId");
  w.string(t.trace_id);
  w.key("insertedAtUnixMs");
  w.unsigned_number(entry.inserted_at_unix_ms);
  w.key("outcome");
  w.string(velto_core::trace::name_of(t.outcome));
  w.key("failedStage");
  opt_s(t.failed_stage);
  w.key("timingsMs");
  w.begin_object();
  const std::pair<const char*, const std::optional<std::uint64_t>*> timings[] = {
      {"hotkey", &t.timings_ms.hotkey}, {"capture", &t.timings_ms.capture}, {"vadTrim", &t.timings_ms.vad_trim},
      {"asr", &t.timings_ms.asr},       {"normalize", &t.timings_ms.normalize}, {"cleanup", &t.timings_ms.cleanup},
      {"inject", &t.timings_ms.inject}, {"e2e", &t.timings_ms.e2e}};
  for (const auto& [key, value] : timings) {
    w.key(key);
    opt_u(*value);
  }
  w.end_object();
  w.key("costUsd");
  w.float64(t.cost.total_cost_usd);
  w.key("hasText");
  w.boolean(entry.raw_text.has_value() || entry.cleaned_text.has_value());
  w.key("rmsDbfs");
  opt_f(t.audio.rms_dbfs);
  w.key("peakDbfs");
  opt_f(t.audio.peak_dbfs);
  w.key("lowLevelHint");
  if (t.audio.peak_dbfs && *t.audio.peak_dbfs < -35.0f) {
    w.string(fmt::format("Mic input looks quiet (peak {:.1f} dBFS). Try moving closer to the mic or raising its input gain.",
                         *t.audio.peak_dbfs));
  } else {
    w.null();
  }
  w.key("inputDevice");
  opt_s(t.audio.input_device);
  w.key("failureError");
  t.failure ? w.string(t.failure->error) : w.null();
  w.key("partialLoss");
  w.boolean(t.outcome != velto_core::trace::DictationOutcome::Failed &&
            (t.audio.device_lost || t.audio.denoise_flush_lost || t.auto_stop == velto_core::trace::AutoStopCause::NoSignal));
  w.key("deviceReboundByName");
  w.boolean(t.audio.device_rebound_by_name);
  w.key("deviceFellBack");
  w.boolean(t.audio.device_fell_back);
  w.key("wordsDictated");
  w.unsigned_number(t.words_dictated);
  w.end_object();
  return std::move(w).finish().value_or("null");
}

}  // namespace velto_app_lib::permissions
