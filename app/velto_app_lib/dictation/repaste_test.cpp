// The re-paste job: the newest dictation's final text typed again with the settings' paste
// keys, and the histories that give nothing to re-paste.
#include <gtest/gtest.h>

#include "velto_app_lib/dictation/jobs_test_support.hpp"
#include "velto_app_lib/dictation/repaste_test_support.hpp"
#include "velto_core/history/disk_store.hpp"

namespace velto_app_lib::dictation {
namespace {

using velto_core::history::HistoryEntry;
using velto_core::pipeline_runner::InjectPasted;
using velto_platform::input::FakeKeyboard;
using velto_platform::input::Key;
using velto_platform::input::KeyStep;
using Step = KeyStep::Kind;
using testing::RepasteFixture;
constexpr std::string_view kNothing = testing::kNothingToRepaste;

HistoryEntry entry(std::string id, std::uint64_t at, std::optional<std::string> raw, std::optional<std::string> cleaned) {
  return dictation::testing::history_entry(std::move(id), at, std::move(raw), std::move(cleaned));
}

// The rows are stamped 10 and 20, so "new" must win, and "new text" rather than "raw new" shows
// that the final text is the one taken.
TEST_F(RepasteFixture, DeliversTheNewestFinalTextRecordsTheUseAndReportsItAsKept) {
  ASSERT_TRUE(store->insert(entry("old", 10, "raw old", "old text")));
  ASSERT_TRUE(store->insert(entry("new", 20, "raw new", "new text")));
  repaste_job(inputs());

  // Checks the first write alone; the test makes no claim about later ones.
  EXPECT_EQ(clipboard->writes().front(), "new text");
  // The order matters as much as the keys: Control goes down before V and comes up after it, or
  // the window would receive a plain V.
  EXPECT_EQ(keyboard->steps(), (std::vector<KeyStep>{{Step::Press, Key::Control},
                                                     {Step::Press, Key::V},
                                                     {Step::Release, Key::V},
                                                     {Step::Release, Key::Control}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<InjectPasted>(reports[0].outcome));
  EXPECT_EQ(reports[0].trace_id, "new");
  EXPECT_TRUE(reports[0].kept);
  EXPECT_EQ(sink->recorded_uses(), std::vector{velto_core::telemetry::FeatureUse::Repaste});
  auto done = logs.find("re-paste completed");
  ASSERT_EQ(done.size(), 1u);
  // Pins the log target as well as the message, so a changed `kTarget` fails here.
  EXPECT_EQ(done[0].target, "velto_app::dictation");
}

// Shift is nested inside Control, and the keys come up in the reverse order: six steps instead of
// the standard four.
TEST_F(RepasteFixture, TheTerminalPasteKeysAreTheSettingsOnes) {
  ASSERT_TRUE(store->insert(entry("a", 10, "r", "text")));
  {
    // The job takes this same lock to read the setting, so the block ends it before the job
    // starts.
    velto_base::sync::LockGuard lock(app_state->settings_lock);
    app_state->config.paste_combo = velto_core::config::PasteCombo::TerminalCtrlShiftV;
  }
  repaste_job(inputs());
  EXPECT_EQ(keyboard->steps(), (std::vector<KeyStep>{{Step::Press, Key::Control},
                                                     {Step::Press, Key::Shift},
                                                     {Step::Press, Key::V},
                                                     {Step::Release, Key::V},
                                                     {Step::Release, Key::Shift},
                                                     {Step::Release, Key::Control}}));
  // Without settings the standard keys are used.
  keyboard = std::make_shared<FakeKeyboard>();
  // The injector is built around the keyboard the fixture holds at this call, so the new keyboard
  // has to be in place first. Its steps then belong to the second job alone.
  auto in = inputs();
  in.app_state = nullptr;
  repaste_job(in);
  // Two presses and two releases for Control and V. The fixture's settings still name the terminal
  // keys, which would have given six steps.
  EXPECT_EQ(keyboard->steps().size(), 4u);
}

TEST_F(RepasteFixture, NothingToRepaste) {
  struct Case {
    const char* name;
    std::vector<HistoryEntry> history;
  };
  // In the second and third case the older row holds a usable text, "old", which would be
  // delivered if the job searched past the newest row. The missing and the empty final text are
  // separate cases because the job tests for each.
  const std::vector<Case> cases = {
      {"empty history", {}},
      {"newest kept no final text while an older one did", {entry("old", 10, "r", "old"), entry("new", 20, "raw", std::nullopt)}},
      {"newest final text is empty", {entry("old", 10, "r", "old"), entry("new", 20, "raw", "")}},
      {"texts cleared by retention", {entry("new", 20, std::nullopt, std::nullopt)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps the rows of one history out of the next.
    velto_base::testing::TempDir fresh;
    store = *velto_core::history::open_trace_store(fresh.path() / "history.redb");
    for (const auto& e : c.history) ASSERT_TRUE(store->insert(e));
    // The log capture lasts for the whole test, so the line of an earlier case would otherwise
    // satisfy the check below.
    logs.clear();
    repaste_job(inputs());
    EXPECT_TRUE(clipboard->writes().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(sink->recorded_uses().empty());
    EXPECT_TRUE(logs.contains(kNothing));
    EXPECT_FALSE(logs.contains("re-paste completed"));
  }
}

}  // namespace
}  // namespace velto_app_lib::dictation
