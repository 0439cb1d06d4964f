// The dictation side's small pieces: rebind outcomes, the overlay's wire forms, the run's
// budgets and cleanup plan.
#include <gtest/gtest.h>

#include <limits>

#include "velto_app_lib/dictation/chords.hpp"
#include "velto_app_lib/dictation/driver.hpp"
#include "velto_app_lib/overlay/overlay.hpp"
#include "velto_app_lib/dictation/run_plan.hpp"

namespace velto_app_lib::dictation {
namespace {

using namespace std::chrono_literals;

// The first result passed is that of registering the new shortcut, the second that of restoring
// the previous one. The returned flag is true in the cases where the stored warning changes.
TEST(Chords, RebindOutcomeKeepsTheHoldKeyWarning) {
  DictationWarnings w;
  w.set_push_to_talk_warning(WarningKind::HoldToTalkKey, "hold key gone");
  // The new shortcut failed but the old one came back, so the Dictate key still works and the
  // unrelated hold-key warning has to stay.
  EXPECT_FALSE(note_dictate_rebind_outcome(w, std::unexpected(std::string("a")), std::expected<void, std::string>{}));
  EXPECT_EQ(w.push_to_talk_warning()->kind, WarningKind::HoldToTalkKey);
  // With both failed the key is dead, which outranks the hold-key warning. The message quotes the
  // new shortcut's error first, then the restore error.
  EXPECT_TRUE(note_dictate_rebind_outcome(w, std::unexpected(std::string("taken")), std::unexpected(std::string("gone"))));
  EXPECT_EQ(w.push_to_talk_warning()->message,
            "The Dictate key stopped working: a new shortcut could not be registered (taken) and the previous one could "
            "not be restored (gone). Set a different shortcut in Dictation › Settings, or restart Velto.");
  // A registered new shortcut clears the Dictate warning, and the error in the second result is
  // ignored.
  EXPECT_TRUE(note_dictate_rebind_outcome(w, std::expected<void, std::string>{}, std::unexpected(std::string("x"))));
  EXPECT_FALSE(w.push_to_talk_warning());
}

// Compares whole strings, so field order and left-out fields count too: a stage built without a
// start time must omit startedAtMs rather than send 0 or null.
TEST(DictationState, WireForms) {
  const std::pair<overlay::DictationStatePayload, std::string_view> cases[] = {
      {overlay::DictationStatePayload::idle(), R"({"stage":"idle"})"},
      {overlay::DictationStatePayload::recording(42, true), R"({"stage":"recording","startedAtMs":42,"trigger":"hold"})"},
      {overlay::DictationStatePayload::recording(1, false), R"({"stage":"recording","startedAtMs":1,"trigger":"chord"})"},
      {overlay::DictationStatePayload::recording(5, false, overlay::NoSoundNotice{overlay::NoSoundReason::NoSignal, 35000, 3, false}),
       R"({"stage":"recording","startedAtMs":5,"trigger":"chord","noSound":{"reason":"no_signal","deadlineMs":35000,"epoch":3,"canClick":false}})"},
      {overlay::DictationStatePayload::at(overlay::DictationStage::Transcribing, 9), R"({"stage":"transcribing","startedAtMs":9})"},
      {overlay::DictationStatePayload::at(overlay::DictationStage::Cleaning, 9), R"({"stage":"cleaning","startedAtMs":9})"},
      {overlay::DictationStatePayload::at(overlay::DictationStage::Delivered), R"({"stage":"delivered"})"},
      {overlay::DictationStatePayload::failed(true), R"({"stage":"failed","rawKept":true})"},
      {overlay::DictationStatePayload::at(overlay::DictationStage::NoSpeech), R"({"stage":"no_speech"})"},
      {overlay::DictationStatePayload::at(overlay::DictationStage::Meeting, 3), R"({"stage":"meeting","startedAtMs":3})"},
  };
  for (const auto& [p, json] : cases) EXPECT_EQ(velto_base::json::to_text(p).value(), json);
  auto tick = [](velto_core::capture::LevelReading r) { return velto_base::json::to_text(capture_level_tick(r)).value(); };
  EXPECT_EQ(tick({-3.5, -20.25, false}), R"({"peakDbfs":-3.5,"rmsDbfs":-20.25,"isSilent":false})");
  // JSON has no infinity, so an infinite peak must become null, while the whole number -60 is
  // still written as the double -60.0.
  EXPECT_EQ(tick({std::numeric_limits<double>::infinity(), -60, true}), R"({"peakDbfs":null,"rmsDbfs":-60.0,"isSilent":true})");
}

TEST(DictationRunBudgets, FollowAudioAndWords) {
  // A zero in either argument must give 0 ms, with no division by zero.
  EXPECT_EQ(audio_ms_of(0, 16000), 0u);
  EXPECT_EQ(audio_ms_of(16000, 0), 0u);
  // Even empty audio gets 5 s. Audio of 30 s and of 60 s both get 120 s, so the budget has reached
  // its ceiling by 30 s.
  EXPECT_EQ(asr_budget_for(0), 5000ms);
  EXPECT_EQ(asr_budget_for(30000), 120000ms);
  EXPECT_EQ(asr_budget_for(60000), 120000ms);
  // Cleanup stays at 4000 ms for 150 words and gains 10 ms per further word: 151 gives 4010, and
  // 550 gives 4000 + 400 * 10 = 8000, where it is capped, as 900 words shows. The finish values
  // equal twice the cleanup budget plus 2000 ms, so 4010 gives 10020.
  const std::tuple<std::uint32_t, std::chrono::milliseconds, std::chrono::milliseconds> words[] = {
      {150, 4000ms, 10000ms}, {151, 4010ms, 10020ms}, {550, 8000ms, 18000ms}, {900, 8000ms, 18000ms}};
  for (const auto& [w, cleanup, finish] : words) {
    EXPECT_EQ(velto_core::cleanup::cleanup_budget_for_words(w), cleanup);
    EXPECT_EQ(finish_budget_for(cleanup), finish);
  }
  using M = velto_core::config::CleanupMode;
  // Local replaces the configured Cloud when both flags are true; in the other two cases, with one
  // flag false, the configured mode comes back unchanged.
  EXPECT_EQ(cleanup_route(true, true, M::Cloud), M::Local);
  EXPECT_EQ(cleanup_route(true, false, M::Cloud), M::Cloud);
  EXPECT_EQ(cleanup_route(false, true, M::Off), M::Off);
}

// A fallback provider alone is not enough: a model name of nothing but spaces counts as unset, so
// the first plan has no fallback. The empty primary model passes through as it is, with no default
// filled in.
TEST(CloudCleanupPlan, FallbackOnlyWithARealModel) {
  CleanupSettingsSnapshot s;
  s.primary_provider = velto_core::config::CloudProvider::Anthropic;
  s.primary_model = "";
  s.fallback_provider = velto_core::config::CloudProvider::OpenRouter;
  s.fallback_model = "   ";
  auto p = cloud_cleanup_plan(s, true);
  EXPECT_EQ(p.primary.name, "anthropic");
  EXPECT_EQ(p.primary.model, "");
  EXPECT_FALSE(p.fallback);
  // Blankness is judged without altering the name: " m " counts as a model and reaches the plan
  // with its spaces.
  s.fallback_model = " m ";
  p = cloud_cleanup_plan(s, false);
  ASSERT_TRUE(p.fallback);
  EXPECT_EQ(p.fallback->model, " m ");
  // Passing false makes the plan not a cloud one, yet its fallback is still filled in.
  EXPECT_FALSE(p.cloud);
}

}  // namespace
}  // namespace velto_app_lib::dictation
