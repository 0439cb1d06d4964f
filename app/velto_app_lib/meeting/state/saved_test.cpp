// What happens once a meeting is saved: its traces stored and handed on, the sleep notice, and
// the notes request, every step failing open; the idle work that finishes and resumes meetings.
#include "velto_app_lib/meeting/state/saved.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "velto_app_lib/meeting/state/idle_work.hpp"
#include "velto_app_lib/meeting/state/notes_job.hpp"
#include "velto_app_lib/meeting/state/store_handles.hpp"
#include "velto_app_lib/meeting/library/after_meeting_test_support.hpp"
#include "velto_app_lib/shell/app.hpp"

namespace velto_app_lib::meeting {
namespace {

using meeting::library::testing::AfterMeetingFixture;
using meeting::library::testing::StandinProcess;
namespace mstore = velto_core::meeting::store;
namespace trace = velto_core::trace;
using trace::MeetingOutcome;

class SavedMeeting : public AfterMeetingFixture {
 protected:
  FinishedMeeting finished(const std::string& id, std::vector<MeetingOutcome> outcomes = {{MeetingOutcome::Completed{}}}) {
    FinishedMeeting m;
    m.meeting_id = id;
    m.outcomes = outcomes;
    m.trace.outcomes = std::move(outcomes);
    m.trace.track_count = 2;
    return m;
  }
  trace::NotesState notes_state(const std::string& id) { return (*store().get_meeting(id))->notes; }
};

// The live meeting's entries are cleared before the saved handling runs, so the notes request is
// not taken for a recording: the pass runs (here it finds no local notes model) and reports.
TEST_F(SavedMeeting, ANormalMeetingIsTracedAndGetsItsNotesPass) {
  const auto id = add_finished_meeting(1);
  ASSERT_FALSE(meeting_is_live(app()));
  on_meeting_saved(app(), finished(id));

  auto traces = store().get_meeting_traces(id);
  ASSERT_TRUE(traces && *traces && (*traces)->meeting);
  EXPECT_EQ((*traces)->meeting->track_count, 2u);
  EXPECT_EQ(sink->meetings(), 1u);
  ASSERT_TRUE(eventually([&] { return notes_state(id) == trace::NotesState::ModelMissing; }));
  wait_notes_idle();
  EXPECT_EQ(sink->notes(), 1u);
  const auto events = phase_events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), notes_phase_payload(id, true, std::nullopt));
  velto_base::sync::LockGuard lock(seen_mu);
  EXPECT_TRUE(notices.empty());
  ASSERT_FALSE(tray.empty());
  EXPECT_EQ(tray.back(), (std::pair<std::uint8_t, std::optional<std::uint8_t>>{0, std::nullopt}));
}

// A request refused because something records leaves the row owed; the next idle tick resumes it.
TEST_F(SavedMeeting, ARefusedRequestIsResumedLater) {
  const auto id = add_finished_meeting(1);
  recording = true;
  on_meeting_saved(app(), finished(id));
  EXPECT_EQ(notes_state(id), trace::NotesState::Pending);
  EXPECT_EQ(sink->meetings(), 1u);

  recording = false;
  auto job = notes_job_handle(app());
  ASSERT_TRUE(job) << job.error();
  EXPECT_EQ(resume_pending_notes_passes(**job), id);
  ASSERT_TRUE(eventually([&] { return notes_state(id) == trace::NotesState::ModelMissing; }));
}

TEST_F(SavedMeeting, OnlyAMeetingEndedBySleepGetsTheNotice) {
  using trace::CompletionReason;
  const std::string sleep_notice =
      "Velto: meeting saved|Your meeting stopped and was saved when your computer went to sleep.|meeting-sleep";
  const struct {
    std::vector<MeetingOutcome> outcomes;
    bool notice;
  } cases[] = {
      {{{MeetingOutcome::Completed{CompletionReason::SystemSleep}}}, true},
      {{{MeetingOutcome::Completed{CompletionReason::SystemSleep}}, {MeetingOutcome::SystemAudioSilent{5}}}, false},
      {{{MeetingOutcome::Completed{CompletionReason::DurationCap}}}, false},
      {{{MeetingOutcome::Completed{CompletionReason::Stopped}}}, false},
      {{}, false},
  };
  std::uint64_t n = 1;
  for (const auto& c : cases) {
    {
      velto_base::sync::LockGuard lock(seen_mu);
      notices.clear();
    }
    wait_notes_idle();
    on_meeting_saved(app(), finished(add_finished_meeting(n++), c.outcomes));
    velto_base::sync::LockGuard lock(seen_mu);
    EXPECT_EQ(notices, c.notice ? std::vector<std::string>{sleep_notice} : std::vector<std::string>{}) << n;
  }
}

// Without a store or a dictation side, the trace is lost and no notes are asked for, but the
// notice still comes.
TEST_F(SavedMeeting, EveryStepFailsOpen) {
  dictation_side = false;
  {
    velto_base::sync::LockGuard lock(state().lock);
    state().removing_data = true;
  }
  on_meeting_saved(app(), finished("01HX0000000000000000000001", {{MeetingOutcome::Completed{trace::CompletionReason::SystemSleep}}}));
  EXPECT_EQ(sink->meetings(), 0u);
  velto_base::sync::LockGuard lock(seen_mu);
  EXPECT_EQ(notices.size(), 1u);
  velto_base::sync::LockGuard state_lock(state().lock);
  EXPECT_EQ(state().notes_job, nullptr);
}

// Callers racing on a fresh run all get the one job.
TEST_F(SavedMeeting, OneNotesJobForTheWholeRun) {
  std::vector<std::shared_ptr<NotesJob>> seen(4);
  std::vector<std::thread> callers;
  for (auto& slot : seen) {
    callers.emplace_back([&] {
      auto job = notes_job_handle(app());
      if (job) slot = *job;
    });
  }
  for (auto& t : callers) t.join();
  for (const auto& job : seen) {
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job, seen[0]);
  }
  dictation_side = false;
  {
    velto_base::sync::LockGuard lock(state().lock);
    state().notes_job.reset();
  }
  auto none = notes_job_handle(app());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Transcription is not available this session.");
}

// An application that goes while a notes pass waits on its model ends the pass first, so that
// the pass never reports its progress to pages and a tray that are already gone.
TEST_F(SavedMeeting, AnApplicationThatGoesDuringANotesPassEndsItFirst) {
  StandinProcess server("notes-slow=60000");
  notes_to_standin(server);
  const auto id = add_finished_meeting(1);
  on_meeting_saved(app(), finished(id));
  auto job = notes_job_handle(app());
  ASSERT_TRUE(job) << job.error();
  const auto pass = (*job)->job;
  ASSERT_TRUE(pass);
  ASSERT_EQ(pass->running_meeting(), id);
  fake_.app.reset();
  EXPECT_FALSE(pass->running_meeting().has_value());
  EXPECT_NE(notes_state(id), trace::NotesState::Written);
}

TEST(NotesProgress, PercentAndPayload) {
  const struct {
    std::uint32_t done, total;
    std::optional<std::uint8_t> percent;
  } cases[] = {{3, 4, 75}, {4, 4, 100}, {5, 4, 100}, {0, 4, 0}, {2, 0, std::nullopt}, {1, 3, 33}};
  for (const auto& c : cases) EXPECT_EQ(notes_percent(c.done, c.total), c.percent) << c.done << "/" << c.total;
  EXPECT_EQ(notes_phase_payload("m\"1", false, 75),
            R"({"meetingId":"m\"1","phase":"notes","live":false,"banner":null,"warning":null,"remainingMs":null,"elapsedMs":0,"notesPercent":75})");
  EXPECT_EQ(notes_phase_payload("m1", true, std::nullopt),
            R"({"meetingId":"m1","phase":"ended","live":false,"banner":null,"warning":null,"remainingMs":null,"elapsedMs":0,"notesPercent":null})");
}

// With notes going to the user's own server, the pass reaches the stand-in model server, writes
// the notes and reports its progress on the way.
TEST_F(SavedMeeting, NotesFromTheOwnServerArriveWithProgress) {
  StandinProcess server;
  notes_to_standin(server);
  const auto id = add_finished_meeting(1);
  on_meeting_saved(app(), finished(id));
  ASSERT_TRUE(eventually([&] {
    auto s = notes_state(id);
    return s != trace::NotesState::Pending && s != trace::NotesState::Writing;
  }));
  EXPECT_EQ(notes_state(id), trace::NotesState::Written);
  wait_notes_idle();
  auto notes = store().get_notes_record(id);
  ASSERT_TRUE(notes && *notes);
  EXPECT_FALSE((*notes)->title.empty());
  const auto events = phase_events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), notes_phase_payload(id, false, std::nullopt));
  EXPECT_NE(events[1].find(R"("phase":"notes")"), std::string::npos);
  EXPECT_EQ(events[1].find(R"("notesPercent":null)"), std::string::npos) << events[1];
  EXPECT_EQ(events.back(), notes_phase_payload(id, true, std::nullopt));
}

class RecoveryJob : public SavedMeeting {
 protected:
  std::string add_killed_meeting(std::uint64_t n) {
    const std::string id = meeting::library::testing::meeting_ulid(n);
    mstore::MeetingRecord row;
    row.id = id;
    row.started_at_unix_ms = 1'700'000'000'000;
    row.state = mstore::MeetingState::recording();
    EXPECT_TRUE(store().insert_meeting(row));
    EXPECT_TRUE(store().put_utterances({meeting::library::testing::line(
        id, 1, mstore::Attribution::provisional(mstore::MeetingTrack::Microphone), 0, 1000, "hello")}));
    return id;
  }
};

TEST_F(RecoveryJob, AFinishedMeetingGoesThroughTheSavedHandling) {
  const auto id = add_killed_meeting(1);
  run_meeting_recovery_job(app(), true);
  EXPECT_EQ((*store().get_meeting(id))->state.kind, mstore::MeetingState::Kind::Recording);
  EXPECT_EQ(sink->meetings(), 0u);

  run_meeting_recovery_job(app(), false);
  EXPECT_NE((*store().get_meeting(id))->state.kind, mstore::MeetingState::Kind::Recording);
  EXPECT_EQ(sink->meetings(), 1u);
  auto traces = store().get_meeting_traces(id);
  ASSERT_TRUE(traces && *traces && (*traces)->meeting);
}

TEST_F(RecoveryJob, NothingRunsWithoutTheMeetingsFolderOrTheDictationSide) {
  dictation_side = false;
  const auto id = add_killed_meeting(1);
  run_meeting_recovery_job(app(), false);
  EXPECT_EQ((*store().get_meeting(id))->state.kind, mstore::MeetingState::Kind::Recording);

  dictation_side = true;
  std::filesystem::remove_all(*meetings_dir(app()));
  EXPECT_FALSE(meeting_idle_work_allowed(app(), false));
}

}  // namespace
}  // namespace velto_app_lib::meeting
