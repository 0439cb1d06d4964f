/*
 * Drives spawn_meeting_session_thread and the handle it returns through refusal, pause and resume,
 * a normal join and a join after a throw. The fixture's registry counters and the engine's claim
 * flag show whether a start took hold and whether the ending let go again. Time in the pause test
 * comes from the fixture's clock, so durations are exact. The last two tests need no session and
 * check how start options and the trace snapshot derive their values.
 */
#include "velto_core/meeting/session/handle.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

using testing::SessionFixture;
using O = MeetingOutcome;
using namespace std::chrono_literals;

class HandleTest : public SessionFixture {};

// Each case changes one thing in a fresh config and expects the refusal it maps to; a dictation is
// detected through either of two probes, with the same answer.
TEST_F(HandleTest, RefusalsLeaveNothingHeld) {
  struct Case {
    const char* name;
    std::function<void(MeetingSessionConfig&)> arrange;
    MeetingStartRefusal refusal;
  };
  const std::vector<Case> cases{
      {"a dictation capture", [](MeetingSessionConfig& c) { c.active_dictation_captures = [] { return std::uint64_t{1}; }; },
       MeetingStartRefusal::DictationActive},
      {"a dictation under way", [](MeetingSessionConfig& c) { c.dictation_probe = [] { return true; }; }, MeetingStartRefusal::DictationActive},
      {"standalone streams", [](MeetingSessionConfig& c) { c.engine.standalone_busy = [] { return true; }; }, MeetingStartRefusal::TranscriptionBusy},
      {"claimed", [](MeetingSessionConfig& c) { c.engine.meeting_claim->store(true); }, MeetingStartRefusal::TranscriptionBusy},
  };
  for (const auto& c : cases) {
    auto cfg = config();
    c.arrange(cfg);
    // Read after arrange because the claimed case sets the flag itself: a refusal must leave the
    // flag as it found it, not force it to false.
    const bool claimed_before = cfg.engine.meeting_claim->load();
    // Kept before the move, since cfg is handed to the spawn and the flag is checked afterwards.
    auto claim = cfg.engine.meeting_claim;
    auto started = spawn_meeting_session_thread(std::move(cfg));
    ASSERT_FALSE(started.has_value()) << c.name;
    EXPECT_EQ(started.error(), c.refusal) << c.name;
    EXPECT_EQ(registry_->active_meeting_sessions.load(), 0u) << c.name;
    EXPECT_EQ(claim->load(), claimed_before) << c.name;
  }
  EXPECT_EQ(meeting_start_refusal_text(MeetingStartRefusal::DictationActive), "A dictation is in progress. Try again in a moment.");
}

TEST_F(HandleTest, ASecondMeetingIsRefusedAndTheFirstRunsOnThenStopsWithoutItsPause) {
  auto cfg = config();
  auto claim = cfg.engine.meeting_claim;
  auto first = spawn_meeting_session_thread(std::move(cfg));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(claim->load());
  auto second = spawn_meeting_session_thread(config());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), MeetingStartRefusal::AlreadyRecording);

  auto events = meeting_event_channel_new(first->control());
  // Blocks on the channel and discards everything up to and including the wanted phase; false
  // means the channel closed first.
  const auto until_phase = [&](SessionPhase wanted) {
    while (auto e = events.recv()) {
      if (auto* p = std::get_if<PhaseEvent>(&e->value); p && p->phase == wanted) return true;
    }
    return false;
  };
  first->control().send(SessionControl::Pause);
  ASSERT_TRUE(until_phase(SessionPhase::Paused));
  // Advanced only once Paused has been seen, so all 10,000 ms count as pause; the 4,000 ms below
  // likewise wait for Recording.
  clock_->advance(10'000);
  first->control().send(SessionControl::Resume);
  ASSERT_TRUE(until_phase(SessionPhase::Recording));
  clock_->advance(4'000);
  // Still running: the refused second start did not end the first session.
  EXPECT_FALSE(wait_for_session_end(first->control(), 20ms));
  // No stop was sent before this, so the join itself ends the session and then returns its report.
  const auto report = first->join();
  EXPECT_TRUE(wait_for_session_end(first->control(), 0ms));
  EXPECT_TRUE(first->control().sealed->is_set());
  EXPECT_EQ(report.duration_ms, 4'000u);
  EXPECT_EQ(report.paused_ms, 10'000u);
  EXPECT_EQ(row().duration_ms, 4'000u);
  EXPECT_EQ(registry_->active_meeting_sessions.load(), 0u);
  EXPECT_FALSE(claim->load());
  // The ended event came last, then the channel closed.
  std::optional<MeetingEvent> last;
  while (auto e = events.recv()) last = std::move(e);
  ASSERT_TRUE(last.has_value());
  EXPECT_TRUE(std::holds_alternative<EndedEvent>(last->value));
}

TEST_F(HandleTest, JoiningASessionThatEndedAbnormallyGivesTheAppCrashReport) {
  // Throws instead of returning an error, so the failure leaves the session thread as an
  // exception.
  struct ThrowingWorkers : testing::FakeWorkers {
    std::expected<LoadedEngine, std::string> load_engine() override { throw std::runtime_error("the engine source broke"); }
  };
  velto_base::logging::CaptureSink logs;
  auto cfg = config();
  cfg.workers = std::make_shared<ThrowingWorkers>();
  auto claim = cfg.engine.meeting_claim;
  auto handle = spawn_meeting_session_thread(std::move(cfg));
  ASSERT_TRUE(handle.has_value());
  EXPECT_TRUE(wait_for_session_end(handle->control(), 30s));
  const auto report = handle->join();
  EXPECT_EQ(report.meeting_id, id_);
  EXPECT_EQ(report.outcomes, (std::vector<O>{O{O::Interrupted{InterruptReason::of(InterruptReason::Kind::AppCrash)}}}));
  // The report still counts both tracks although the engine never loaded.
  EXPECT_EQ(report.track_count, 2u);
  EXPECT_EQ(logs.find("the meeting session thread panicked")[0].field("meeting_id"), id_);
  EXPECT_EQ(registry_->active_meeting_sessions.load(), 0u);
  EXPECT_EQ(registry_->meetings_in_progress.load(), 0u);
  EXPECT_FALSE(claim->load());
  // A later meeting is admitted.
  auto next = spawn_meeting_session_thread(config());
  ASSERT_TRUE(next.has_value());
  (void)next->join();
}

// Without an invite the old title is dropped but the description stays.
TEST(MeetingStartOptions, TheInviteSetsTitleAndDescriptionOnlyWhereItSays) {
  MeetingSessionConfig c;
  c.title = "old";
  c.description = "mine";
  meeting_start_options_apply(c, trace::MeetingStartSource::Tray, std::nullopt);
  EXPECT_FALSE(c.title.has_value());
  EXPECT_EQ(c.description, "mine");
  store::MeetingInvite invite;
  invite.title = "Standup";
  invite.description_context = "agenda";
  // Emptied so that the invite's context fills a blank description; text already present is not
  // covered here.
  c.description.clear();
  meeting_start_options_apply(c, trace::MeetingStartSource::Calendar, invite);
  EXPECT_EQ(c.title, "Standup");
  EXPECT_EQ(c.description, "agenda");
  EXPECT_EQ(c.started_from, trace::MeetingStartSource::Calendar);
}

TEST(MeetingSnapshot, TheTraceRecordLimitsAndBucketsTheReport) {
  MeetingSessionReport r = empty_session_report("m");
  r.duration_ms = 119'999;
  r.paused_ms = 120'000;
  r.speaker_count = 11;
  r.speaker_count_settled = true;
  r.gap_count = 1ull << 40;
  r.echo = trace::EchoStageTrace{.echo_removed_db = std::numeric_limits<float>::quiet_NaN()};
  auto t = meeting_snapshot_for_app(r);
  // Rounded down to the minute: 119,999 gives 60,000, while exactly 120,000 stays.
  EXPECT_EQ(t.duration_bucket_ms, 60'000u);
  EXPECT_EQ(t.paused_bucket_ms, 120'000u);
  EXPECT_EQ(t.speaker_count, 8u);
  EXPECT_FALSE(t.speaker_count_settled);  // no speaker-lane figures
  EXPECT_FALSE(t.speaker_lane.has_value());
  // Held at the 32-bit maximum; plain truncation of 2^40 would give 0.
  EXPECT_EQ(t.gaps, 4'294'967'295u);
  // The NaN is dropped, but the echo record around it remains.
  EXPECT_FALSE(t.echo->echo_removed_db.has_value());
}

}  // namespace
}  // namespace velto_core::meeting::session
