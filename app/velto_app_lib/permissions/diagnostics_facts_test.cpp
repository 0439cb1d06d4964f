/*
 * Checks both builders on input made by hand. The microphone facts are compared as whole structs,
 * the trace row through pieces of its JSON text, which covers the field tables as well.
 */
#include <gtest/gtest.h>

#include "velto_app_lib/permissions/diagnostics_facts.hpp"

namespace velto_app_lib::permissions {
namespace {

namespace cap = velto_core::capture;

// The devices and the default stay the same for each choice: mic-a is the default and has a name,
// mic-b is listed without one.
cap::DeviceSnapshot snapshot(cap::ChosenDevice chosen) {
  cap::DeviceSnapshot s;
  s.devices = {cap::LiveDevice{"mic-a", "Desk mic", std::nullopt, std::nullopt}, cap::LiveDevice{"mic-b", std::nullopt, std::nullopt, std::nullopt}};
  s.default_id = "mic-a";
  s.choice.device = std::move(chosen);
  return s;
}

TEST(DiagnosticsFacts, TheMicrophoneFactsByHowCaptureFoundIt) {
  // The expected values stand in field order: name, found, pinned, rebound_by_name, fell_back.
  EXPECT_EQ(diagnostics_mic_facts(snapshot(cap::ChosenSystemDefault{})), (DiagnosticsMicFacts{"Desk mic", true, false, false, false}));
  // mic-b shows that found does not depend on a name.
  EXPECT_EQ(diagnostics_mic_facts(snapshot(cap::ChosenPinned{"mic-b"})), (DiagnosticsMicFacts{std::nullopt, true, true, false, false}));
  // A pinned microphone that is gone is missing, not found.
  EXPECT_EQ(diagnostics_mic_facts(snapshot(cap::ChosenPinned{"mic-gone"})), (DiagnosticsMicFacts{std::nullopt, false, true, false, false}));
  EXPECT_EQ(diagnostics_mic_facts(snapshot(cap::ChosenReboundByName{"mic-a", "old", "Desk mic"})),
            (DiagnosticsMicFacts{"Desk mic", true, false, true, false}));
  // Falling back with no default to fall back to still reports fell_back, but finds nothing.
  auto no_default = snapshot(cap::ChosenFellBack{});
  no_default.default_id.reset();
  EXPECT_EQ(diagnostics_mic_facts(no_default), (DiagnosticsMicFacts{std::nullopt, false, false, false, true}));
}

TEST(DiagnosticsFacts, ARecentDictationsHintAndLoss) {
  velto_core::history::HistoryEntry e;
  e.trace.trace_id = "t1";
  e.trace.outcome = velto_core::trace::DictationOutcome::Pasted;
  // Exactly on the limit, which is not below it, so the hint stays null.
  e.trace.audio.peak_dbfs = -35.0f;
  e.trace.audio.device_lost = true;
  auto quiet_enough = velto_base::json::to_text(diagnostics_recent_outcome(e)).value();
  EXPECT_NE(quiet_enough.find(R"("lowLevelHint":null)"), std::string::npos) << quiet_enough;
  EXPECT_NE(quiet_enough.find(R"("partialLoss":true)"), std::string::npos);
  e.trace.audio.peak_dbfs = -35.1f;
  // device_lost is still set from above, so the change of outcome alone turns partialLoss to
  // false.
  e.trace.outcome = velto_core::trace::DictationOutcome::Failed;
  auto quiet = velto_base::json::to_text(diagnostics_recent_outcome(e)).value();
  EXPECT_NE(quiet.find("Mic input looks quiet (peak -35.1 dBFS)."), std::string::npos) << quiet;
  EXPECT_NE(quiet.find(R"("partialLoss":false)"), std::string::npos);
}

}  // namespace
}  // namespace velto_app_lib::permissions
