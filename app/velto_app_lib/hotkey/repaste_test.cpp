/*
 * Runs the re-paste job against a real history store in a temporary directory, with fake clipboard
 * and keyboard. The fixture bundles those parts into the job's inputs and collects what comes out:
 * key steps, clipboard writes, delivery reports, feature uses and log lines. The tests cover a
 * normal delivery, the cases with nothing to deliver, a data wipe, an unreadable history, failing
 * paste keys and a collision with another delivery.
 */
#include "velto_app_lib/hotkey/repaste.hpp"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <thread>

#include "velto_app_lib/hotkey/jobs_test_support.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/history/disk_store.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_app_lib::hotkey {
namespace {

using velto_core::history::HistoryEntry;
using velto_core::pipeline_runner::InjectClipboardFallback;
using velto_core::pipeline_runner::InjectFailed;
using velto_core::pipeline_runner::InjectionForm;
using velto_core::pipeline_runner::InjectPasted;
using velto_platform::input::FakeClipboard;
using velto_platform::input::FakeKeyboard;
using velto_platform::input::Key;
using velto_platform::input::KeyStep;
using Step = KeyStep::Kind;

HistoryEntry entry(std::string id, std::uint64_t at, std::optional<std::string> raw, std::optional<std::string> cleaned) {
  return hotkey::testing::history_entry(std::move(id), at, std::move(raw), std::move(cleaned));
}

// Keeps only the feature uses out of everything the sink interface accepts, so a test can compare
// the whole list and notice an extra or missing use.
class RecordingSink final : public velto_core::telemetry::TraceSink {
 public:
  void record_dictation(velto_core::trace::DictationTrace) override {}
  void record_meeting(const velto_core::trace::MeetingTrace&) override {}
  void record_notes(const velto_core::trace::MeetingNotesReport&) override {}
  void record_crash(const velto_core::crash_report::CrashTrace&) override {}
  void record_calendar_signal(const velto_core::telemetry::CalendarSignal&) override {}
  void record_usage_signal(const velto_core::telemetry::UsageSignal& s) override {
    std::lock_guard lock(mu);
    if (const auto* f = std::get_if<velto_core::telemetry::UsageSignal::Feature>(&s.value)) uses.push_back(f->use);
  }
  void record_speed_check(const velto_core::telemetry::SpeedCheckReport&) override {}
  std::mutex mu;
  std::vector<velto_core::telemetry::FeatureUse> uses;
};

// One call of the delivery callback, copied so that it can be checked after the job has returned.
struct Report {
  InjectionForm outcome;
  std::string trace_id;
  bool kept = false;
};

struct RepasteFixture : ::testing::Test {
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_core::history::TraceStore> store = *velto_core::history::open_trace_store(dir.path() / "history.redb");
  std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
  std::shared_ptr<FakeKeyboard> keyboard = std::make_shared<FakeKeyboard>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<std::atomic<bool>> wipe = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<settings::AppState> app_state = std::make_shared<settings::AppState>();
  std::vector<Report> reports;
  velto_base::logging::CaptureSink logs;

  // Builds fresh inputs from the fixture's current members on each call. A test can therefore swap
  // `store` or `keyboard` first, and the next call picks the replacement up. The callbacks capture
  // the fixture, so the inputs must not outlive it.
  RepasteInputs inputs() {
    RepasteInputs in;
    in.trace_store = store;
    in.wipe_in_progress = wipe;
    in.injector = std::make_shared<velto_core::inject::TextInjector>(clipboard, keyboard);
    in.app_state = app_state;
    in.trace_sink = [this] { return std::static_pointer_cast<velto_core::telemetry::TraceSink>(sink); };
    in.report_delivery = [this](const InjectionForm& o, const std::string& id, bool kept) {
      reports.push_back({o, id, kept});
    };
    return in;
  }
};

// Must match the job's log text, because the tests use it to tell a run that found no text from
// one that stopped earlier.
constexpr std::string_view kNothing =
    "re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)";

TEST_F(RepasteFixture, DeliversTheNewestFinalTextRecordsTheUseAndReportsItAsKept) {
  ASSERT_TRUE(store->insert(entry("old", 10, "raw old", "old text")));
  ASSERT_TRUE(store->insert(entry("new", 20, "raw new", "new text")));
  repaste_job(inputs());

  // Only the first write is compared, so this check does not depend on anything the injector may
  // write to the clipboard afterwards.
  EXPECT_EQ(clipboard->writes().front(), "new text");
  // The order matters as much as the keys: Control has to be down before V and is released last,
  // otherwise the target would receive a bare V.
  EXPECT_EQ(keyboard->steps(), (std::vector<KeyStep>{{Step::Press, Key::Control},
                                                     {Step::Press, Key::V},
                                                     {Step::Release, Key::V},
                                                     {Step::Release, Key::Control}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<InjectPasted>(reports[0].outcome));
  EXPECT_EQ(reports[0].trace_id, "new");
  EXPECT_TRUE(reports[0].kept);
  EXPECT_EQ(sink->uses, std::vector{velto_core::telemetry::FeatureUse::Repaste});
  auto done = logs.find("re-paste completed");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].target, "velto_app::hotkey");
}

// Switches the combo in the settings and expects Shift nested inside Control, with releases in
// reverse order of the presses.
TEST_F(RepasteFixture, TheTerminalPasteKeysAreTheSettingsOnes) {
  ASSERT_TRUE(store->insert(entry("a", 10, "r", "text")));
  app_state->config.paste_combo = velto_core::config::PasteCombo::TerminalCtrlShiftV;
  repaste_job(inputs());
  EXPECT_EQ(keyboard->steps(), (std::vector<KeyStep>{{Step::Press, Key::Control},
                                                     {Step::Press, Key::Shift},
                                                     {Step::Press, Key::V},
                                                     {Step::Release, Key::V},
                                                     {Step::Release, Key::Shift},
                                                     {Step::Release, Key::Control}}));
  // Without settings the standard keys are used.
  keyboard = std::make_shared<FakeKeyboard>();
  auto in = inputs();
  in.app_state = nullptr;
  repaste_job(in);
  // Four steps are press and release of two keys, so Shift is not among them.
  EXPECT_EQ(keyboard->steps().size(), 4u);
}

// The newest entry alone decides. When it has no final text, the job must not fall back to an
// older dictation, since the user would get text they did not just speak.
TEST_F(RepasteFixture, NothingToRepaste) {
  struct Case {
    const char* name;
    std::vector<HistoryEntry> history;
  };
  // A missing final text and an empty one are separate rows because they are different values in
  // the entry, yet both have to end in the same message.
  const std::vector<Case> cases = {
      {"empty history", {}},
      {"newest kept no final text while an older one did", {entry("old", 10, "r", "old"), entry("new", 20, "raw", std::nullopt)}},
      {"newest final text is empty", {entry("old", 10, "r", "old"), entry("new", 20, "raw", "")}},
      {"texts cleared by retention", {entry("new", 20, std::nullopt, std::nullopt)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velto_base::testing::TempDir fresh;
    // Each case gets its own database file, so entries of an earlier case cannot become the newest
    // one here.
    store = *velto_core::history::open_trace_store(fresh.path() / "history.redb");
    for (const auto& e : c.history) ASSERT_TRUE(store->insert(e));
    logs.clear();
    repaste_job(inputs());
    // Clipboard, reports and sink are shared by all cases and not reset, which is fine as long as
    // they stay empty. After a first failure here, later cases may fail merely because of the
    // leftovers.
    EXPECT_TRUE(clipboard->writes().empty());
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(sink->uses.empty());
    EXPECT_TRUE(logs.contains(kNothing));
    EXPECT_FALSE(logs.contains("re-paste completed"));
  }
}

TEST_F(RepasteFixture, AWipeSkipsWithoutReadingHistoryAndAnUnreadableHistoryIsLogged) {
  // The broken store makes a read visible: if the job touched history during the wipe, the read
  // warning would appear in the log.
  store = std::make_shared<hotkey::testing::BrokenStore>();
  wipe->store(true);
  repaste_job(inputs());
  EXPECT_TRUE(logs.contains("re-paste: skipped -- \"Remove all data\" is in progress"));
  EXPECT_FALSE(logs.contains("re-paste: could not read history"));
  EXPECT_TRUE(sink->uses.empty());

  // With the wipe over, the same store is now read and fails. The job logs the warning and then
  // carries on as if the history held nothing, so both messages are expected.
  wipe->store(false);
  logs.clear();
  repaste_job(inputs());
  auto warned = logs.find("re-paste: could not read history");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, velto_base::logging::Level::Warn);
  EXPECT_TRUE(logs.contains(kNothing));
  EXPECT_TRUE(reports.empty());
}

// Passing no inputs at all stands for a session without the dictation side; the job has to return
// after one warning.
TEST_F(RepasteFixture, WithoutTheDictationSideOnlyAWarning) {
  repaste_job(std::nullopt);
  auto warned = logs.find("re-paste: HotkeyState not available this session");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].level, velto_base::logging::Level::Warn);
}

// When the keystrokes fail, the text must remain on the clipboard so that the user can still paste
// it by hand. The outcome is then a fallback with its cause, not a failure.
TEST_F(RepasteFixture, FailedPasteKeysLeaveTheTextOnTheClipboard) {
  ASSERT_TRUE(store->insert(entry("a", 10, "r", "text")));
  keyboard->fail_step(1, "XTest refused the key");
  repaste_job(inputs());
  ASSERT_EQ(reports.size(), 1u);
  const auto* c = std::get_if<InjectClipboardFallback>(&reports[0].outcome);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cause, velto_core::trace::ClipboardFallbackCause::PasteKeystrokeFailed);
  EXPECT_EQ(std::get<std::string>(clipboard->content()), "text");
}

// Holds the process-wide delivery lock: its paste keys wait until released.
class BlockingKeyboard final : public velto_platform::input::Keyboard {
 public:
  std::expected<void, std::string> press(Key) override {
    entered.count_down();
    release_keys.wait();
    return {};
  }
  std::expected<void, std::string> release(Key) override { return {}; }
  std::latch entered{1};
  std::latch release_keys{1};
};

// A second injector holds the delivery lock from another thread while the job runs. The two
// injectors share neither clipboard nor keyboard, so the refusal can only come from state outside
// them.
TEST_F(RepasteFixture, ARepasteDuringAnotherDeliveryFailsAtOnceAndIsStillReported) {
  ASSERT_TRUE(store->insert(entry("a", 10, "r", "text")));
  auto blocking = std::make_shared<BlockingKeyboard>();
  velto_core::inject::TextInjector other(std::make_shared<FakeClipboard>(), blocking);
  auto running = std::async(std::launch::async, [&] { return other.deliver_text_now("dictation", {}); });
  // Waits until the other delivery is inside its key press; without this the re-paste could run
  // first and succeed.
  blocking->entered.wait();

  repaste_job(inputs());
  // The keys are released only after the job has returned. If the job waited for the lock instead
  // of failing at once, the test would hang here.
  blocking->release_keys.count_down();
  EXPECT_TRUE(running.get());

  ASSERT_EQ(reports.size(), 1u);
  const auto* f = std::get_if<InjectFailed>(&reports[0].outcome);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->message, "another text delivery is already in progress");
  // A refused delivery still counts as a completed job and as one use of the feature.
  EXPECT_TRUE(logs.contains("re-paste completed"));
  EXPECT_EQ(sink->uses.size(), 1u);
}

}  // namespace
}  // namespace velto_app_lib::hotkey
