// The notes job: one pass at a time, the row's notes state, the owed mark, the result landed in
// one transaction, and the pass's report.
#include "velto_core/meeting/notes/job.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "velto_base/testing/temp_dir.hpp"
#include "velto_core/meeting/notes/notes_test_support.hpp"
#include "velto_core/meeting/store/database.hpp"

namespace velto_core::meeting::notes {
namespace {

using store::MeetingRecord;
using store::MeetingState;
using trace::NotesState;

// Pads the number with zeros to 23 digits after "01J", so each id is 26 characters and ids sort in
// the order of n: 2 gives 22 zeros and a 2.
std::string id_of(int n) { return fmt::format("01J{:023}", n); }

// A pass that gives a scripted answer, may wait to be let go, and gives up once cancelled.
class ScriptedRunner final : public NotesPassRunner {
 public:
  // Returned as a copy, so one runner can serve several passes of a test.
  std::expected<NotesAnswer, NotesFailure> result;
  // Set it before the request, while no pass thread reads it; during a pass only let_go clears it,
  // under the mutex.
  bool hold = false;
  std::expected<NotesAnswer, NotesFailure> run(const std::vector<store::Utterance>&, const std::vector<store::SpeakerAssignment>&,
                                               const CancelFlag& cancel) override {
    std::unique_lock lk(mu_);
    running_ = true;
    // Wakes wait_running. The wait below then gives up the mutex, so the test can go on while the
    // pass is held.
    changed_.notify_all();
    // The job sets the flag without telling us: look at it now and then.
    while (!changed_.wait_for(lk, std::chrono::milliseconds(1), [&] { return !hold || cancel->load(); })) {
    }
    // Checked before the result, so a cancelled pass ends as cancelled even if it was let go as
    // well. The word "cancelled" comes back as the reason in the pass's report.
    if (cancel->load()) return std::unexpected(NotesFailure::failed("stopped", "cancelled"));
    return result;
  }
  void wait_running() {
    std::unique_lock lk(mu_);
    changed_.wait(lk, [&] { return running_; });
  }
  void let_go() {
    std::lock_guard lk(mu_);
    hold = false;
    changed_.notify_all();
  }
  // The first number is the one the report must show as tokens_in.
  NotesPassUsage usage() const override { return {7, 3, 1}; }
  std::optional<trace::NotesRoute> route() const override { return trace::NotesRoute{}; }
  trace::NotesBackend backend() const override { return trace::NotesBackend::Cloud; }
  std::optional<trace::LocalProfileLevel> local_profile() const override { return std::nullopt; }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool running_ = false;
};

// Hands out whatever `next` holds: a runner, or the state to record when there is none. The
// fixture puts the scripted runner in it, and a test may replace it.
class Source final : public NotesRunnerSource {
 public:
  ResolvedNotesRunner next;
  ResolvedNotesRunner resolve(const MeetingRecord&) override { return next; }
};

// The draft refers to utterance 1, the one that `add` stores, so a full pass can land an item
// whose said_by is that utterance.
NotesAnswer an_answer() {
  NotesAnswer a;
  a.summary = NotesSummary{"Title", "Short", "Long", "meeting-summary/v4", "model"};
  a.action_drafts = {{{"Send the deck", 1, std::nullopt, {1}, "Friday"}, std::nullopt}};
  return a;
}

// Runs the job over a real database in a temporary directory. The threads are collected here
// instead of detached, so a test calls join() to wait for the end of a pass and only then reads
// the row, the events and the report.
class NotesJobTest : public ::testing::Test {
 protected:
  NotesJobTest() {
    store_ = *store::open_meeting_database(dir_.path() / "meetings");
    parts_.store = store_;
    parts_.runner_source = source_;
    // An event may come from the pass's thread, so adding to the list takes the mutex. The tests
    // read the list after join(), when no pass can add to it.
    parts_.phase_reporter = [this](const NotesJobEvent& e) {
      std::lock_guard lk(mu_);
      events_.push_back(e);
    };
    parts_.recording_probe = [this] { return recording_; };
    // Reads refuse_threads_ at each call, so a test can refuse one pass and allow the next on the
    // same job.
    parts_.spawn = [this](std::function<void()> body) -> std::expected<void, std::string> {
      if (refuse_threads_) return std::unexpected(std::string("no threads today"));
      threads_.emplace_back(std::move(body));
      return {};
    };
    runner_->result = an_answer();
    source_->next = std::shared_ptr<NotesPassRunner>(runner_);
  }
  // Destroying a std::thread that is still joinable ends the program, and the pass's callbacks use
  // this fixture, so the threads must end before its members go.
  ~NotesJobTest() override { join(); }
  // Clears the list because a thread can be joined only once; that lets a test call this after
  // each pass, and the destructor once more.
  void join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }
  // A start time of 0 means "use n", so a higher number is a newer meeting: add(2) starts at 2 ms,
  // after add(1).
  void add(int n, MeetingState state = MeetingState::complete(), std::uint64_t started = 0) {
    MeetingRecord r;
    r.id = id_of(n);
    r.started_at_unix_ms = started ? started : static_cast<std::uint64_t>(n);
    r.state = state;
    r.retention = store::MeetingAudioRetention::UntilDeleted;
    ASSERT_TRUE(store_->insert_meeting(r));
    auto u = testing::said(1, "me", "I'll send the deck by Friday.");
    // The utterance must carry the row's id, or the pass would not find it under this meeting.
    u.id.meeting_id = r.id;
    ASSERT_TRUE(store_->put_utterances({u}));
  }
  // The first dereference takes the store's result, the second the row in it, so the meeting must
  // exist.
  MeetingRecord row(int n) { return **store_->get_meeting(id_of(n)); }
  NotesRequestOutcome request(int n, store::NotesScope scope = store::NotesScope::Full) {
    return job_->request_notes_pass(id_of(n), scope, is_meeting_complete);
  }

  // Declared first and so destroyed last: the store handles in the members below are gone before
  // the directory is.
  velto_base::testing::TempDir dir_;
  std::shared_ptr<store::MeetingDatabase> store_;
  std::shared_ptr<Source> source_ = std::make_shared<Source>();
  std::shared_ptr<ScriptedRunner> runner_ = std::make_shared<ScriptedRunner>();
  NotesJobParts parts_;
  std::shared_ptr<NotesJob> job_;
  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::vector<NotesJobEvent> events_;
  // Plain flags without a lock: the tests change them only while no pass runs.
  bool recording_ = false;
  bool refuse_threads_ = false;
  // The job gets a copy of the parts, so a change to parts_ after this does not reach it. The
  // source is shared, so its `next` still can change.
  void start() { job_ = NotesJob::create(parts_); }
};

TEST_F(NotesJobTest, APassLandsItsNotesItemsAndReport) {
  start();
  add(1);
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::Requested);
  join();
  EXPECT_EQ(row(1).notes, NotesState::Written);
  EXPECT_EQ((*store_->get_notes_record(id_of(1)))->title, "Title");
  const auto items = *store_->list_action_items(id_of(1));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].said_by->id.seq, 1u);
  const auto report = (*store_->get_meeting_traces(id_of(1)))->notes;
  ASSERT_TRUE(report);
  EXPECT_EQ(report->state, NotesState::Written);
  EXPECT_TRUE(report->summary_written);
  EXPECT_EQ(report->action_items, 1u);
  EXPECT_EQ(report->tokens_in, 7u);
  EXPECT_EQ(report->backend, trace::NotesBackend::Cloud);
  // One Started and one Finished event; the second carries the final state.
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(events_[1].state, NotesState::Written);
  EXPECT_FALSE(job_->running_meeting());
}

TEST_F(NotesJobTest, AMeetingSavedWhileAnotherPassRunsIsOwedAndResumedLater) {
  start();
  add(1);
  add(2);
  runner_->hold = true;
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::Requested);
  runner_->wait_running();
  // Busy names the meeting that holds the slot, not the one that was asked for.
  EXPECT_EQ(request(2), (NotesRequestOutcome{NotesRequestOutcome::Kind::Busy, id_of(1)}));
  EXPECT_EQ(row(2).notes, NotesState::Pending);
  EXPECT_FALSE(job_->resume_pending_notes_passes());  // not while a pass runs
  runner_->let_go();
  join();
  EXPECT_EQ(job_->resume_pending_notes_passes(), id_of(2));
  join();
  EXPECT_EQ(row(2).notes, NotesState::Written);
}

TEST_F(NotesJobTest, RefusedRequests) {
  start();
  add(1);
  // Sealed is not complete, so the check turns this meeting down.
  add(2, MeetingState::sealed(store::SealedEnd::completed(store::CompletionReason::Stopped)));
  recording_ = true;
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::Recording);
  EXPECT_EQ(row(1).notes, NotesState::Pending);  // owed, for a later tick
  EXPECT_FALSE(job_->running_meeting());
  recording_ = false;
  EXPECT_EQ(request(2).kind, NotesRequestOutcome::Kind::NotReady);
  // A row that fails the check is not marked owed, unlike the row refused for a recording.
  EXPECT_EQ(row(2).notes, NotesState::NotRun);
  EXPECT_EQ(request(9).kind, NotesRequestOutcome::Kind::NotReady);
  // With no thread to run on, the request still answers Requested, but the row must become owed
  // and the slot must be free again, or no later pass could start.
  refuse_threads_ = true;
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::Requested);
  EXPECT_EQ(row(1).notes, NotesState::Pending);
  EXPECT_FALSE(job_->running_meeting());
  refuse_threads_ = false;
  EXPECT_EQ(job_->resume_pending_notes_passes(), id_of(1));
  join();
  EXPECT_EQ(row(1).notes, NotesState::Written);
}

TEST_F(NotesJobTest, ResumeTakesTheNewestOwedCompleteMeeting) {
  start();
  add(1);
  add(2);
  // Meeting 3 is the newest but still records, so the resume must pass over it and take 2.
  add(3, MeetingState::recording());
  for (int n : {1, 2, 3}) ASSERT_TRUE(store_->set_notes_state(id_of(n), NotesState::Interrupted));
  EXPECT_EQ(job_->resume_pending_notes_passes(), id_of(2));
  join();
  // One call starts one pass, so the older meeting keeps its state and waits for another call.
  EXPECT_EQ(row(1).notes, NotesState::Interrupted);
}

TEST_F(NotesJobTest, CancellingARunningPassLeavesTheRowInterrupted) {
  start();
  add(1);
  runner_->hold = true;
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::Requested);
  runner_->wait_running();
  // The runner is never let go here: it ends because the call sets the cancel flag, which it looks
  // at about every millisecond.
  job_->wait_notes_slot_free();
  EXPECT_FALSE(job_->running_meeting());
  join();
  EXPECT_EQ(row(1).notes, NotesState::Interrupted);
  EXPECT_EQ((*store_->get_meeting_traces(id_of(1)))->notes->reason, "cancelled");
  job_->wait_notes_slot_free();  // an empty slot: at once
}

TEST_F(NotesJobTest, OnceClosedNoPassStartsAndTheMeetingStaysOwed) {
  start();
  add(1);
  job_->close();
  // The answer is the same as for an unfinished meeting, but this row passes the check and so is
  // marked owed.
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::NotReady);
  EXPECT_TRUE(threads_.empty());
  EXPECT_EQ(row(1).notes, NotesState::Pending);  // the next start resumes it
  EXPECT_FALSE(job_->resume_pending_notes_passes());
  EXPECT_TRUE(threads_.empty());
}

TEST_F(NotesJobTest, NoRunnerRecordsWhyAndStillReports) {
  source_->next = NotesState::ModelMissing;
  start();
  add(1);
  EXPECT_EQ(request(1).kind, NotesRequestOutcome::Kind::Requested);
  join();
  EXPECT_EQ(row(1).notes, NotesState::ModelMissing);
  // Without a runner no pass begins, so there is a Finished event and no Started one.
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].kind, NotesJobEvent::Kind::Finished);
  const auto report = (*store_->get_meeting_traces(id_of(1)))->notes;
  EXPECT_EQ(report->state, NotesState::ModelMissing);
  EXPECT_FALSE(report->backend);
}

TEST_F(NotesJobTest, SummaryOnlyKeepsTheItemsAndAFailedWriteFails) {
  start();
  add(1);
  // The scripted answer also carries an item, "Send the deck". With the summary-only scope it must
  // neither replace this one nor join it.
  ASSERT_TRUE(store_->put_action_items({store::ActionItem{id_of(1), 4, "mine", {}, {}, {}, {}, {}, store::ActionItemState::Confirmed, true}}));
  EXPECT_EQ(request(1, store::NotesScope::SummaryOnly).kind, NotesRequestOutcome::Kind::Requested);
  join();
  const auto items = *store_->list_action_items(id_of(1));
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].text, "mine");
  EXPECT_TRUE((*store_->get_meeting_traces(id_of(1)))->notes->items_kept);

  // The meeting is deleted while its pass runs: nothing of the answer is stored.
  add(2);
  runner_->hold = true;
  EXPECT_EQ(request(2).kind, NotesRequestOutcome::Kind::Requested);
  runner_->wait_running();
  ASSERT_TRUE(store_->delete_meeting(id_of(2)));
  runner_->let_go();
  join();
  EXPECT_FALSE(*store_->get_notes_record(id_of(2)));
  EXPECT_TRUE(store_->list_action_items(id_of(2))->empty());
  ASSERT_EQ(events_.back().state, NotesState::Failed);
}

}  // namespace
}  // namespace velto_core::meeting::notes
