/*
 * Pins what the attention list says and when it is sent. The first test passes hand-built facts to
 * build_attention_items, which needs no app, and checks kinds, sentences, targets and JSON text.
 * The second runs compute_attention_items against a fake app whose one source reads a local flag,
 * and counts the events that reach the fake shell. Its calls build on one another through the
 * cached list and its generation, so their order matters.
 */
#include <gtest/gtest.h>

#include "velto_base/sync/mutex.hpp"
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::attention {
namespace {

std::vector<AttentionKind> kinds(const std::vector<AttentionItem>& items) {
  std::vector<AttentionKind> out;
  for (const auto& i : items) out.push_back(i.kind);
  return out;
}

TEST(AttentionItems, AppearInTheirOrderWithTheirWords) {
  AttentionFacts f;
  // Default facts give an empty list: accessibility_on starts true, and a microphone access of
  // NotReported raises nothing.
  EXPECT_TRUE(build_attention_items(f).empty());
  f.no_capture_device = true;
  f.first_dictation_pending = true;
  f.paste_fallback = velto_core::trace::ClipboardFallbackCause::TimedOut;
  f.push_to_talk_warning = "Right Ctrl is taken.";
  f.settings_warning = "Settings were reset.";
  // The failed download is listed first here, yet its item comes after the fetching one: the order
  // follows the kinds, not the facts. The two fetching models share one item, which speaks of
  // cleanup and its 42 percent.
  f.downloads = {{DownloadRole::MeetingSpeech, DownloadFetch::Failed, std::nullopt},
                 {DownloadRole::Cleanup, DownloadFetch::Fetching, 42},
                 {DownloadRole::MeetingNotes, DownloadFetch::Fetching, std::nullopt}};
  f.repairs = {{"cursor", RepairProblem::Stale}};
  f.calendar = {{CalendarProvider::Microsoft, CalendarConnect::NeedsAdmin}};
  const auto items = build_attention_items(f);
  using K = AttentionKind;
  EXPECT_EQ(kinds(items), (std::vector<K>{K::NoMicrophone, K::TryFirstDictation, K::PasteCheck, K::HoldKeyInactive, K::ConfigWarning,
                                         K::IncludedModelFetching, K::IncludedModelFailed, K::AssistantNeedsRepair,
                                         K::CalendarReconnect}));
  EXPECT_EQ(items[5].sentence, "Getting the cleanup model \u00B7 42%");
  EXPECT_EQ(items[5].target, "cleanup");
  EXPECT_FALSE(items[5].notice);
  EXPECT_EQ(items[6].action_kind, AttentionActionKind::RetryDownloads);
  EXPECT_EQ(items[6].target, "speech");
  EXPECT_EQ(items[7].sentence, "Cursor is set to start an old copy of Velto.");
  EXPECT_EQ(items[7].target, "connect-cursor:repair");
  EXPECT_EQ(items[8].sentence, "Your organisation has to approve Velto for Microsoft.");
  EXPECT_EQ(items[3].target, "hold");
  // The exact text fixes the wire names: short_text is written as short, action_kind as
  // actionKind, and an absent target stays as null instead of being left out.
  EXPECT_EQ(velto_base::json::to_text(std::vector{items[0]}).value(),
            R"([{"kind":"no_microphone","sentence":"No microphone found.","short":"No microphone found.","action":"Devices",)"
            R"("actionKind":"navigate","page":"settings_devices","target":null,"notice":true}])");

  AttentionFacts g;
  g.downloads = {{DownloadRole::Cleanup, DownloadFetch::Fetching, std::nullopt}};
  g.repairs = {{"codex", RepairProblem::Missing}, {"cursor", RepairProblem::Stale}};
  g.calendar = {{CalendarProvider::Google, CalendarConnect::Reconnect}, {CalendarProvider::Apple, CalendarConnect::Reconnect}};
  g.paste_fallback = velto_core::trace::ClipboardFallbackCause::AccessibilityOff;
  const auto more = build_attention_items(g);
  // Two repairs share one item, as do two calendars. A paste fallback caused by AccessibilityOff
  // adds none, while TimedOut above gave a PasteCheck.
  ASSERT_EQ(more.size(), 3u);
  EXPECT_EQ(more[0].sentence, "Getting the cleanup model \u00B7 \u2026");
  EXPECT_EQ(more[1].sentence, "2 assistants can't reach Velto.");
  // A shared item can lead to one place only, so its target is the first in the facts: codex
  // before cursor, and Google before Apple below.
  EXPECT_EQ(more[1].target, "connect-codex");
  EXPECT_EQ(more[2].sentence, "2 calendars need you.");
  EXPECT_EQ(more[2].target, "calendar-google");

  // A dictation model that cannot come: Home says so in place of inviting a first dictation.
  AttentionFacts none;
  none.first_dictation_pending = true;
  none.downloads = {{DownloadRole::Dictation, DownloadFetch::Unavailable, std::nullopt},
                    {DownloadRole::Cleanup, DownloadFetch::Unavailable, std::nullopt}};
  const auto missing = build_attention_items(none);
  ASSERT_EQ(kinds(missing), (std::vector<K>{K::DictationModelMissing}));
  EXPECT_EQ(missing[0].sentence, "Velto can't dictate: this build can't download its speech model. Add its files from a folder in Models.");
  EXPECT_EQ(missing[0].page, AppPage::SettingsModels);
  // A model read from a folder fails when the folder lacks it: nothing was to download.
  AttentionFacts folder;
  folder.first_dictation_pending = true;
  folder.downloads = {{DownloadRole::Dictation, DownloadFetch::Failed, std::nullopt, true}};
  const auto gone = build_attention_items(folder);
  ASSERT_EQ(kinds(gone), (std::vector<K>{K::IncludedModelFailed}));
  EXPECT_EQ(gone[0].sentence, "A speech model isn't in the folder Velto reads it from.");
  EXPECT_EQ(gone[0].action, "Look again");
  EXPECT_TRUE(velto_base::json::to_text(missing).value().starts_with(R"([{"kind":"dictation_model_missing",)"));
  // Without the dictation entry the invitation is back, and an unavailable cleanup model still
  // raises nothing.
  none.downloads = {{DownloadRole::Cleanup, DownloadFetch::Unavailable, std::nullopt}};
  EXPECT_EQ(kinds(build_attention_items(none)), (std::vector<K>{K::TryFirstDictation}));
}

TEST(AttentionItems, ComputationsCoalesceAndOnlyAChangedListIsSent) {
  testing::FakeApp fx;
  auto state = std::make_shared<AttentionState>();
  bool no_mic = false;
  // Captured by reference, so flipping no_mic changes what the next real computation sees.
  state->sources.no_capture_device = [&] { return no_mic; };
  fx.app->states().attention = state;
  auto sent = [&] {
    velto_base::sync::LockGuard lock(fx.desk.shell->mutex);
    return std::count_if(fx.desk.shell->emitted.begin(), fx.desk.shell->emitted.end(),
                         [](const auto& e) { return e.first == "attention-changed"; });
  };
  // The first call asks for generation 1 while 2 is already requested. Its result counts for 2 as
  // well, which is why the second call gets the cached empty list although no_mic has changed.
  state->requested = 2;
  EXPECT_TRUE(compute_attention_items(*fx.app, true, 1).empty());
  EXPECT_EQ(sent(), 0);  // equal to the empty list it starts with
  no_mic = true;
  // Generations up to 2 are answered already: the cached list comes back without a look.
  EXPECT_TRUE(compute_attention_items(*fx.app, true, 2).empty());
  // With the cache disallowed the sources are read again for the same generation, and the changed
  // list is sent once.
  EXPECT_EQ(compute_attention_items(*fx.app, false, 2).size(), 1u);
  EXPECT_EQ(sent(), 1);
  EXPECT_EQ(compute_attention_items(*fx.app, false, 2).size(), 1u);
  EXPECT_EQ(sent(), 1);
}

}  // namespace
}  // namespace velto_app_lib::attention
