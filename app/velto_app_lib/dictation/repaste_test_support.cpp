/*
 * Binds the fixture's fakes into the inputs of one job and collects what the job sends back. The
 * sink and report callbacks hold the fixture through `this`, so inputs must not be used after
 * their fixture is gone.
 */
#include "velto_app_lib/dictation/repaste_test_support.hpp"

#include "velto_base/sync/mutex.hpp"
#include "velto_core/history/disk_store.hpp"

namespace velto_app_lib::dictation::testing {

void RecordingSink::record_dictation(velto_core::trace::DictationTrace) {}
void RecordingSink::record_meeting(const velto_core::trace::MeetingTrace&) {}
void RecordingSink::record_notes(const velto_core::trace::MeetingNotesReport&) {}
void RecordingSink::record_crash(const velto_core::crash_report::CrashTrace&) {}
void RecordingSink::record_calendar_signal(const velto_core::telemetry::CalendarSignal&) {}
void RecordingSink::record_usage_signal(const velto_core::telemetry::UsageSignal& s) {
  velto_base::sync::LockGuard lock(mu);
  // Signals of another kind are dropped without a trace.
  if (const auto* f = std::get_if<velto_core::telemetry::UsageSignal::Feature>(&s.value)) uses.push_back(f->use);
}
void RecordingSink::record_speed_check(const velto_core::telemetry::SpeedCheckReport&) {}

RepasteFixture::RepasteFixture() : store(*velto_core::history::open_trace_store(dir.path() / "history.redb")) {}

RepasteFixture::~RepasteFixture() = default;

RepasteInputs RepasteFixture::inputs() {
  RepasteInputs in;
  in.trace_store = store;
  in.wipe_in_progress = wipe;
  // A new injector for each call, tied to the clipboard and keyboard of this moment; replacing
  // either member later does not reach it.
  in.injector = std::make_shared<velto_core::inject::TextInjector>(clipboard, keyboard);
  in.app_state = app_state;
  // Reads the member when the job asks, unlike the injector above.
  in.trace_sink = [this] { return std::static_pointer_cast<velto_core::telemetry::TraceSink>(sink); };
  in.report_delivery = [this](const velto_core::pipeline_runner::InjectionForm& o, const std::string& id, bool kept) {
    reports.push_back({o, id, kept});
  };
  return in;
}

// Returns a copy, so the caller can compare it without holding the lock.
std::vector<velto_core::telemetry::FeatureUse> RecordingSink::recorded_uses() {
  velto_base::sync::LockGuard lock(mu);
  return uses;
}

}  // namespace velto_app_lib::dictation::testing
