/*
 * Stands in for the program around the meeting library, so that tests can run real commands and
 * notes passes and then see what was reported. The constructor sets up fresh settings and a fake
 * key store and installs the host, which reads the fixture's knobs at each call, so a test can
 * change them between commands. What is reported lands in the sink and in the tray and notice
 * lists, each behind a mutex because a notes pass runs beside the test. The host refers back to
 * the fixture, so no pass may outlive it.
 */
#include "velto_app_lib/meeting/library/after_meeting_test_support.hpp"

#include <thread>

#include "velto_app_lib/meeting/state/idle_work.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/sync/mutex.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/keystore/keystore.hpp"
#include "velto_core/llm/gateway.hpp"
#include "velto_platform/secret/fake_secret_store.hpp"

namespace velto_app_lib::meeting::library::testing {

void RecordingTraceSink::record_meeting(const velto_core::trace::MeetingTrace&) {
  velto_base::sync::LockGuard lock(mu_);
  ++meetings_;
}
void RecordingTraceSink::record_notes(const velto_core::trace::MeetingNotesReport&) {
  velto_base::sync::LockGuard lock(mu_);
  ++notes_;
}
void RecordingTraceSink::record_calendar_signal(const velto_core::telemetry::CalendarSignal& signal) {
  velto_base::sync::LockGuard lock(mu_);
  calendar_.push_back(signal);
}
void RecordingTraceSink::record_usage_signal(const velto_core::telemetry::UsageSignal&) {
  velto_base::sync::LockGuard lock(mu_);
  ++usage_;
}
std::size_t RecordingTraceSink::meetings() {
  velto_base::sync::LockGuard lock(mu_);
  return meetings_;
}
std::size_t RecordingTraceSink::notes() {
  velto_base::sync::LockGuard lock(mu_);
  return notes_;
}
// Returns a copy made under the lock, so the caller can read it while more signals arrive.
std::vector<velto_core::telemetry::CalendarSignal> RecordingTraceSink::calendar() {
  velto_base::sync::LockGuard lock(mu_);
  return calendar_;
}
std::size_t RecordingTraceSink::usage() {
  velto_base::sync::LockGuard lock(mu_);
  return usage_;
}

std::optional<velto_core::telemetry::SharedTraceSink> FixtureMeetingHost::trace_sink() {
  if (!fx_.dictation_side) return std::nullopt;
  return fx_.sink;
}
std::shared_ptr<const velto_core::keystore::KeyStore> FixtureMeetingHost::key_store() { return fx_.keys; }
std::optional<std::uint32_t> FixtureMeetingHost::ram_gb() { return fx_.ram_gb; }
bool FixtureMeetingHost::recording_active() { return fx_.recording; }
std::optional<meeting::NotesServices> FixtureMeetingHost::notes() {
  if (!fx_.dictation_side) return std::nullopt;
  meeting::NotesServices n;
  n.gateway = velto_core::llm::ChatGateway::with_keystore(fx_.keys);
  n.trace_sink = fx_.sink;
  return n;
}
bool FixtureMeetingHost::recovers() { return fx_.dictation_side; }
void FixtureMeetingHost::meeting_activity(meeting::MeetingActivity activity, std::optional<std::uint8_t> percent, std::uint64_t) {
  velto_base::sync::LockGuard lock(fx_.seen_mu);
  fx_.tray.emplace_back(activity, percent);
}
void FixtureMeetingHost::meeting_notice(std::string_view title, std::string_view body, std::string_view notice_id) {
  velto_base::sync::LockGuard lock(fx_.seen_mu);
  fx_.notices.push_back(std::string(title) + "|" + std::string(body) + "|" + std::string(notice_id));
}

AfterMeetingFixture::AfterMeetingFixture() {
  fake_.app->states().settings = settings::app_state_init(fake_.dir.path() / "settings");
  // The secrets live in a fake store, so the system's real one is neither read nor changed.
  keys = velto_core::keystore::keystore_over("ai.velto.app", std::make_shared<velto_platform::secret::FakeSecretStore>());
  // The host is passed twice because the one object is both the meeting host and the phase
  // observer.
  meeting::set_meeting_host(state(), host, host);
}

// A running pass uses the sink, the keys and the host, so it must end before these members are
// destroyed.
AfterMeetingFixture::~AfterMeetingFixture() { wait_notes_idle(); }

std::string AfterMeetingFixture::add_finished_meeting(std::uint64_t n) {
  const std::string id = meeting_ulid(n);
  mstore::MeetingRecord row;
  row.id = id;
  // Each n starts one second after the one before: 1 gives 1'700'000'001'000, 2 gives
  // 1'700'000'002'000.
  row.started_at_unix_ms = 1'700'000'000'000 + 1000 * n;
  row.ended_at_unix_ms = row.started_at_unix_ms + 60000;
  row.state = mstore::MeetingState::complete();
  row.duration_ms = 60000;
  EXPECT_TRUE(store().insert_meeting(row));
  EXPECT_TRUE(store().put_utterances({
      line(id, 1, mstore::Attribution::provisional(mstore::MeetingTrack::Microphone), 0, 4000,
           "Let's ship the release on Friday after the last review."),
      line(id, 2, mstore::Attribution::attributed("sys-0"), 4000, 9000, "I will send the release notes to the team tomorrow."),
      line(id, 3, mstore::Attribution::provisional(mstore::MeetingTrack::Microphone), 9000, 12000, "Great, thanks everyone."),
  }));
  EXPECT_TRUE(store().put_speaker_row({speaker_row(id, 0, "mic"), speaker_row(id, 1, "sys-0")}));
  return id;
}

void AfterMeetingFixture::notes_to_standin(const StandinProcess& server) {
  // The qualified name is needed, since the member of the same name hides the free function.
  meeting::library::testing::notes_to_standin(*fake_.app->states().settings, *keys, server);
}

// 6000 tries 10 ms apart make about a minute. The condition is checked once more after the last
// sleep.
bool AfterMeetingFixture::eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 6000; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// Copies the job pointer under the state lock and polls without it, so a pass that needs the lock
// can still finish. With no job there is nothing to wait for.
void AfterMeetingFixture::wait_notes_idle() {
  std::shared_ptr<meeting::NotesJob> job;
  {
    velto_base::sync::LockGuard lock(state().lock);
    job = state().notes_job;
  }
  if (!job || !job->job) return;
  EXPECT_TRUE(eventually([&] { return !job->job->running_meeting().has_value(); }));
}

std::vector<std::string> AfterMeetingFixture::phase_events() {
  std::vector<std::string> out;
  velto_base::sync::LockGuard lock(fake_.desk.shell->mutex);
  for (const auto& [event, payload] : fake_.desk.shell->emitted) {
    if (event == "meeting-phase") out.push_back(payload);
  }
  return out;
}

}  // namespace velto_app_lib::meeting::library::testing
