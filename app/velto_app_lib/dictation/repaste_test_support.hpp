/*
 * Gives a test the real job with every outside effect caught in memory or in a temporary folder. A
 * test sets up the fixture's members, calls `inputs()`, runs the job and then inspects the fakes,
 * reports and logs. The job shares the objects, so a changed flag or setting reaches inputs
 * already built, while a replaced store, clipboard or keyboard needs a new `inputs()` call.
 */
#pragma once
// For the re-paste job's tests: a history store in a temporary folder, the fake clipboard and
// keyboard, a trace sink that records the feature uses and the delivery reports. The bodies
// compile once, in repaste_test_support.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/dictation/repaste.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_base/testing/temp_dir.hpp"
#include "velto_platform/input/fake_input.hpp"

namespace velto_app_lib::dictation::testing {

class RecordingSink final : public velto_core::telemetry::TraceSink {
 public:
  void record_dictation(velto_core::trace::DictationTrace) override;
  void record_meeting(const velto_core::trace::MeetingTrace&) override;
  void record_notes(const velto_core::trace::MeetingNotesReport&) override;
  void record_crash(const velto_core::crash_report::CrashTrace&) override;
  void record_calendar_signal(const velto_core::telemetry::CalendarSignal&) override;
  void record_usage_signal(const velto_core::telemetry::UsageSignal& s) override;
  void record_speed_check(const velto_core::telemetry::SpeedCheckReport&) override;
  // The feature uses recorded so far.
  std::vector<velto_core::telemetry::FeatureUse> recorded_uses();
  velto_base::sync::Mutex mu;
  // Read it through `recorded_uses()`, which takes the lock.
  std::vector<velto_core::telemetry::FeatureUse> uses VELTO_GUARDED_BY(mu);
};

// One call of the delivery report, its arguments copied because they arrive by reference.
struct RepasteReport {
  velto_core::pipeline_runner::InjectionForm outcome;
  std::string trace_id;
  bool kept = false;
};

struct RepasteFixture : ::testing::Test {
  RepasteFixture();
  ~RepasteFixture() override;

  // Declared before `store`: the folder must exist when the store opens its file, and members are
  // destroyed in reverse order, so it also outlasts the fixture's own pointer to the store.
  velto_base::testing::TempDir dir;
  std::shared_ptr<velto_core::history::TraceStore> store;
  std::shared_ptr<velto_platform::input::FakeClipboard> clipboard = std::make_shared<velto_platform::input::FakeClipboard>();
  std::shared_ptr<velto_platform::input::FakeKeyboard> keyboard = std::make_shared<velto_platform::input::FakeKeyboard>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<std::atomic<bool>> wipe = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<settings::AppState> app_state = std::make_shared<settings::AppState>();
  // Filled without a lock, on the thread that runs the job.
  std::vector<RepasteReport> reports;
  velto_base::logging::CaptureSink logs;

  RepasteInputs inputs();
};

// Repeats the job's log line word for word; change both together.
inline constexpr std::string_view kNothingToRepaste =
    "re-paste: nothing to re-paste (no dictation yet, or the most recent one retained no final text)";

}  // namespace velto_app_lib::dictation::testing
