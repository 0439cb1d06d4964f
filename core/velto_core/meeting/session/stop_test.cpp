// Whole sessions on the fake-worker kit: start, stop sequence, post-stop passes and finish.
#include <algorithm>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_base/testing/unwritable_folder.hpp"
#include "velto_core/meeting/session/phase_meter.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

using testing::Behaviour;
using testing::SessionFixture;
using testing::utterance_on;
using O = MeetingOutcome;
using velto_base::testing::eventually;
namespace vthread = velto_base::thread;
using namespace std::chrono_literals;

// Each test queues its commands, runs one whole session to its end on the test's own thread, then
// compares the report with what the store, registry, claim, hub and log hold afterwards.
class StopTest : public SessionFixture {
 protected:
  StopTest() {
    registry_->active_meeting_sessions = 1;  // as an admitted start leaves it
    hub_ = std::make_shared<MeetingEventHub>();
    // Subscribed before the session runs, so the first phase it publishes is already caught.
    events_ = hub_->subscribe();
  }
  // Plays the queued commands through one session and returns its report. The config is taken by
  // value, so a test's own `c` keeps its settings, while the things it points to are shared with
  // the session.
  MeetingSessionReport run(std::vector<SessionControl> commands = {SessionControl::Stop}, MeetingSessionConfig c = {}) {
    // An empty meeting id marks a call that gave no config; the fixture's config then stands in.
    if (c.meeting_id.empty()) c = config();
    c.engine.meeting_claim = claim_;
    // Raised by hand, so that a lowered claim after the run shows the session let go of it.
    claim_->store(true);
    auto [tx, rx] = vthread::make_channel<SessionControl>();
    // The commands wait in the channel before the session begins. `tx` lives until the session has
    // returned, so the session meets an empty command channel, not a closed one.
    for (auto command : commands) tx.send(command);
    return run_session_thread(std::move(rx), std::move(c), hub_);
  }
  // Empties the event queue and keeps only the phases, in the order published. Other events are
  // thrown away, and a second call returns only what came later.
  std::vector<std::uint8_t> phases() {
    std::vector<std::uint8_t> out;
    while (auto e = events_.try_recv()) {
      if (auto* p = std::get_if<PhaseEvent>(&e->value)) out.push_back(static_cast<std::uint8_t>(p->phase));
    }
    return out;
  }
  std::vector<std::string> pass_names(const MeetingSessionReport& r) {
    std::vector<std::string> out;
    for (const auto& p : r.post_stop_passes) out.push_back(p.pass);
    return out;
  }
  std::shared_ptr<MeetingEventHub> hub_;
  EventReceiver events_;
  std::shared_ptr<std::atomic<bool>> claim_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(StopTest, AStoppedMeetingIsSealedFinishedAndGivesEverythingBack) {
  workers_->tracks[0].utterances = {utterance_on(MeetingTrack::Microphone, 1, "hello there", 0, 16000)};
  workers_->tracks[1].utterances = {utterance_on(MeetingTrack::System, 2, "hi", 16000, 32000)};
  workers_->tracks[1].feed_report.seams = {asr_feed::SeamRecord{.from = 0, .to = 160, .lookback_start = 0, .end = 160}};
  // The feed's break count comes back as the report's `stream_rebuilds`.
  workers_->tracks[1].feed_report.stream_breaks = 2;
  velto_base::logging::CaptureSink logs;
  const auto report = run();

  // The list keeps repeats: the phase with value 3 must be published twice in a row.
  EXPECT_EQ(phases(), (std::vector<std::uint8_t>{0, 2, 3, 3, 4, 6}));
  EXPECT_EQ(pass_names(report), (std::vector<std::string>{"repairs", "refine", "compress", "finalize", "voices"}));
  ASSERT_FALSE(report.outcomes.empty());
  EXPECT_EQ(report.outcomes.back(), (O{O::Completed{CompletionReason::Stopped}}));
  EXPECT_EQ(report.utterances, 2u);
  EXPECT_EQ(report.stream_rebuilds, 2u);
  EXPECT_EQ(report.tracks.size(), 2u);
  // Asks the store itself, so this proves the rows arrived there and not only that the report
  // counted them.
  EXPECT_EQ(store_->list_utterances(id_)->size(), 2u);
  const auto row = this->row();
  EXPECT_EQ(row.state, store::MeetingState::complete());
  EXPECT_EQ(row.ended_at_unix_ms, 1'766'000'000'000u);
  EXPECT_TRUE(logs.contains("the meeting is sealed"));
  EXPECT_EQ(logs.find("the meeting is sealed")[0].field("rows_committed"), "true");
  // The constructor set this to one, so zero means the session gave its place back.
  EXPECT_EQ(registry_->active_meeting_sessions.load(), 0u);
  EXPECT_EQ(registry_->meetings_in_progress.load(), 0u);
  EXPECT_FALSE(claim_->load());
  // `events_` is still held by the test, so a count of zero comes from the session ending the
  // subscriptions and not from the receiver going away.
  EXPECT_EQ(hub_->subscriber_count(), 0u);
  EXPECT_TRUE(std::filesystem::exists(store_->store_path() / id_ / "manifest.json"));
}

TEST_F(StopTest, EachPhaseIsMeteredAndTheSettledMemoryRead) {
  // Gives the same reading at every call, so the settled memory must come out as 64 whenever it is
  // sampled. The other two readings are absent.
  struct Steady final : ProcessSampler {
    std::optional<ProcessReading> sample_self() override { return ProcessReading{64, 10}; }
    std::optional<ProcessReading> sample_process(std::uint32_t) override { return std::nullopt; }
    std::optional<std::vector<std::pair<std::uint32_t, std::uint64_t>>> sample_webview_processes() override { return std::nullopt; }
  };
  auto c = config();
  c.phase_meter = std::make_shared<PhaseMeter>(std::make_shared<Steady>(), SidecarPidSource{}, join_->clock);
  const auto report = run({SessionControl::Stop}, c);
  // One entry for recording and one for the time after the stop; the earlier engine load appears
  // as a mark instead.
  ASSERT_EQ(report.resources.size(), 2u);
  EXPECT_EQ(report.resources[0].phase, trace::MeetingPhase::Recording);
  EXPECT_EQ(report.resources[1].phase, trace::MeetingPhase::PostStop);
  EXPECT_EQ(report.rss_settled_mb, 64u);
  ASSERT_FALSE(report.resource_marks.empty());
  EXPECT_EQ(report.resource_marks[0].mark, "engine_loaded");
}

TEST_F(StopTest, AFanThatNeverReportsCostsItsTrackAfterTheBoundedJoin) {
  workers_->tracks[1].fan = Behaviour::Hang;
  auto c = config();
  // Bounds the wait for the hung fan, which would otherwise set the length of this test.
  c.budgets.fan_join = 200ms;
  velto_base::logging::CaptureSink logs;
  clock_->advance(7'000);
  const auto report = run({SessionControl::Stop}, c);
  // Searched for by kind, because the lost track is one outcome among several and the last place
  // belongs to the completion.
  const auto lost = std::ranges::find_if(report.outcomes, [](const O& o) { return std::holds_alternative<O::TrackLost>(o.value); });
  ASSERT_NE(lost, report.outcomes.end());
  EXPECT_EQ(std::get<O::TrackLost>(lost->value).track, MeetingTrack::System);
  // The seal does not wait for any worker.
  const auto all = logs.events();
  const auto sealed = std::ranges::find_if(all, [](const auto& e) { return e.message == "the meeting is sealed"; });
  const auto missing = std::ranges::find_if(all, [](const auto& e) {
    return e.message == "the meeting fan-out report is still missing after the bounded join; continuing the stop sequence without it";
  });
  ASSERT_NE(missing, all.end());
  // Compares positions in the captured log: the seal must come before the join gives up on the
  // fan.
  EXPECT_LT(sealed - all.begin(), missing - all.begin());
  // A lost track is reported beside the ending and does not turn a stopped meeting into an
  // interrupted one.
  EXPECT_EQ(report.outcomes.back(), (O{O::Completed{CompletionReason::Stopped}}));
}

TEST_F(StopTest, FeedsStillDecodingShareOneDrainAndOneLeaseKeeper) {
  workers_->tracks[0].feed = Behaviour::Hang;
  workers_->tracks[1].feed = Behaviour::Hang;
  auto c = config();
  c.budgets.asr_drain = 300ms;
  // Only the difference counts, since the counter may have moved before this run.
  const auto pauses_before = join_->pauses.load();
  const auto report = run({SessionControl::Stop}, c);
  EXPECT_EQ(report.feed_cut_off, (std::array<bool, 2>{true, true}));
  EXPECT_LT(join_->pauses.load() - pauses_before, 2 * 150u + 20u);  // about 300 ms of polls, not 600
  // `run` received a copy of `c`, but the counter is behind a shared pointer, so this reads the
  // one the session used. Two late feeds need one keeper between them.
  EXPECT_EQ(c.lease_keepers->load(), 1u);
  EXPECT_TRUE(claim_->load());  // held while the late feeds run
  workers_->gate->release();
  // The keeper lets go on its own time after the feeds end, so the test polls instead of checking
  // once.
  EXPECT_TRUE(eventually([&] { return !claim_->load() && c.lease_keepers->load() == 0; }));
}

TEST_F(StopTest, SpeakerWorkersThatFailOrRunLateEachLeaveAReason) {
  // An `expected` without an error: the speaker lane is available, so both failures below come
  // from the workers.
  workers_->speaker_lane = std::expected<void, std::string>{};
  workers_->tracks[0].speaker = Behaviour::Throw;
  workers_->tracks[1].speaker = Behaviour::Hang;
  auto c = config();
  c.budgets.speaker_join = 100ms;
  const auto report = run({SessionControl::Stop}, c);
  std::vector<std::string> reasons;
  for (const auto& o : report.outcomes) {
    if (const auto* u = std::get_if<O::SpeakerUnavailable>(&o.value)) reasons.push_back(u->reason);
  }
  // One reason per track, microphone first, with a throw and a timeout worded differently.
  EXPECT_EQ(reasons, (std::vector<std::string>{"the speaker worker for mic panicked", "the speaker worker for system did not finish in time"}));
  ASSERT_TRUE(report.speaker_lane.has_value());
  // The lane has room for a single reason and keeps the first, so the system track's timeout does
  // not replace it.
  EXPECT_EQ(report.speaker_lane->unavailable, "the speaker worker for mic panicked");
  EXPECT_FALSE(report.speaker_count_settled);
}

TEST_F(StopTest, TheSpeakerReportsAreRefinedAndTheMicrophoneRowsWritten) {
  workers_->speaker_lane = std::expected<void, std::string>{};
  workers_->tracks[0].speaker_report.tracks = 1;
  workers_->tracks[0].speaker_report.rows = {SpeakerAssignment{.meeting_id = id_, .local_id = 0, .speaker = "mic"}};
  // More than the reported count can hold. The 255 expected below shows the value is capped;
  // wrapping at 256 would have given 44.
  passes_->refine_speakers = 300;
  const auto report = run();
  EXPECT_EQ(std::ranges::count(passes_->ran, std::string("refine")), 1);
  EXPECT_EQ(report.speaker_count, 255u);
  EXPECT_TRUE(report.speaker_count_settled);
  // The one row in the microphone worker's report must reach the store.
  EXPECT_EQ(store_->list_speaker_rows(id_)->size(), 1u);
}

TEST_F(StopTest, AFailedBatchEndsTheMeetingInterruptedWithItsTranscriptSalvaged) {
  workers_->tracks[0].utterances = {utterance_on(MeetingTrack::Microphone, 1, "keep this", 0, 16000)};
  // Given without a count, so the refusal is not limited to the first call.
  store_->fail("put_utterances");
  const auto report = run();
  // The text survives though the store refused the row: the writer keeps every utterance it took,
  // written or not.
  EXPECT_EQ(report.salvage_transcript, "Me: keep this\n");
  const O failed{O::Interrupted{InterruptReason::of(InterruptReason::Kind::StorageFailed)}};
  EXPECT_EQ(report.outcomes.back(), failed);
  // The meeting row still takes its final state, since only the utterance writes are refused.
  EXPECT_EQ(row().state, store::MeetingState::interrupted(InterruptReason::of(InterruptReason::Kind::StorageFailed)));
}

TEST_F(StopTest, AMeetingThatCannotStartStillEndsWithItsReason) {
  enum class Fault : std::uint8_t { RowRefused, FolderUnwritable, ModelMissing };
  struct Case {
    const char* name;
    Fault fault;
    InterruptReason::Kind reason;
    // Whether the store holds a meeting row afterwards. Only a refused insert leaves none; the
    // other two faults strike with the row in place.
    bool row;
    std::string_view sentence;  // what the meeting's end says
  };
  const std::vector<Case> cases{
      {"row refused", Fault::RowRefused, InterruptReason::Kind::StorageFailed, false,
       "This meeting could not be recorded because its files could not be written. Check the disk and try again."},
      {"folder unwritable", Fault::FolderUnwritable, InterruptReason::Kind::StorageFailed, true,
       "This meeting could not be recorded because its files could not be written. Check the disk and try again."},
      {"model missing", Fault::ModelMissing, InterruptReason::Kind::AsrUnavailable, true, "This meeting was interrupted. What was captured is saved."},
  };
  for (const auto& c : cases) {
    // The cases share one store, so each gets its own id: seeds 7, 8 and 9 for the three faults.
    id_ = testing::meeting_ulid(7 + static_cast<std::uint64_t>(c.fault));
    std::optional<velto_base::testing::UnwritableFolder> locked;
    // Limited to one refusal, which this case uses up, so the later cases can insert their rows.
    if (c.fault == Fault::RowRefused) store_->fail("insert_meeting", 1);
    if (c.fault == Fault::ModelMissing) workers_->engine_error = "no model";
    if (c.fault == Fault::FolderUnwritable) {
      locked.emplace(store_->store_path());
      if (!locked->active()) continue;  // a file system that cannot hold a folder unwritable
    }
    velto_base::logging::CaptureSink logs;
    const auto report = run();
    // Makes the folder writable again before the checks below go back to the store.
    locked.reset();
    EXPECT_EQ(report.outcomes.back(), (O{O::Interrupted{InterruptReason::of(c.reason)}})) << c.name;
    // The sentence depends on the outcome and on whether there is a salvage transcript to offer.
    EXPECT_EQ(meeting_outcome_message(report.outcomes.back(), report.salvage_transcript.has_value()), c.sentence) << c.name;
    EXPECT_EQ(workers_->feeds_started.load(), 0) << c.name;
    EXPECT_EQ(store_->get_meeting(id_)->has_value(), c.row) << c.name;
    EXPECT_FALSE(claim_->load()) << c.name;
    EXPECT_EQ(registry_->active_meeting_sessions.load(), 0u) << c.name;
    // No writer ran, so none is reported as undrained.
    EXPECT_TRUE(logs.find("the meeting store writer did not drain in time").empty()) << c.name;
    // Both storage faults log this exactly once; a missing model does not log it.
    EXPECT_EQ(logs.find("the meeting row could not be created").size(), c.reason == InterruptReason::Kind::StorageFailed ? 1u : 0u) << c.name;
    // The fake workers outlive the case, so the fault is cleared to keep the next one independent.
    workers_->engine_error.reset();
  }
}

TEST_F(StopTest, ASleepStopSealsFirstAndWaitsForTheWakeUp) {
  struct Case {
    std::vector<SessionControl> commands;
    const char* woke;
  };
  // With a power notice queued the wait ends as woken, even with a pause ahead of it. With the
  // sleep alone nothing more arrives, and the wait runs out.
  for (const auto& c : {Case{{SessionControl::SystemSleep, SessionControl::Pause, SessionControl::PowerNotice}, "true"},
                        Case{{SessionControl::SystemSleep}, "false"}}) {
    // The command counts, 3 and 1, double as seeds for two different ids.
    id_ = testing::meeting_ulid(c.commands.size());
    velto_base::logging::CaptureSink logs;
    auto cfg = config();
    // Sets how long the second case waits for a wake-up that does not come.
    cfg.budgets.sleep_park = 500ms;
    const auto report = run(c.commands, cfg);
    auto parked = logs.find("the sleep stop's wait ended; finishing the meeting");
    ASSERT_EQ(parked.size(), 1u);
    EXPECT_EQ(parked[0].field("woke"), c.woke);
    EXPECT_EQ(report.outcomes.back(), (O{O::Completed{CompletionReason::SystemSleep}}));
    EXPECT_EQ(meeting_outcome_message(report.outcomes.back()), "Your meeting stopped and was saved when your computer went to sleep.");
  }
}

TEST_F(StopTest, AStartThatThrowsStillGivesEveryClaimBack) {
  struct ThrowingWorkers : testing::FakeWorkers {
    // Throws instead of returning an error, so the session leaves by unwinding and its normal
    // finish is skipped.
    std::expected<LoadedEngine, std::string> load_engine() override { throw std::runtime_error("the engine source broke"); }
  };
  auto c = config();
  c.workers = std::make_shared<ThrowingWorkers>();
  // The exception must reach the caller, and the claims must be released on the way out.
  EXPECT_THROW(run({SessionControl::Stop}, c), std::runtime_error);
  EXPECT_EQ(registry_->active_meeting_sessions.load(), 0u);
  EXPECT_EQ(registry_->meetings_in_progress.load(), 0u);
  EXPECT_FALSE(claim_->load());
}

}  // namespace
}  // namespace velto_core::meeting::session
