// Outcomes, notices and gap rows, and the event hub they publish through.
#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/session/session_test_support.hpp"

namespace velto_core::meeting::session {
namespace {

using testing::SessionFixture;
using O = MeetingOutcome;

// Takes what is queued now without waiting, so a second call returns just the events published
// since the first.
std::vector<MeetingEvent> take_all(EventReceiver& rx) {
  std::vector<MeetingEvent> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

// The early subscriber sees no phase because none was published yet; the late one gets Paused on
// joining, though it was published before.
TEST(MeetingEventHub, LatchesThePhaseForLateSubscribersAndForgetsGoneOnes) {
  MeetingEventHub hub;
  auto early = hub.subscribe();
  EXPECT_TRUE(take_all(early).empty());
  publish_phase(hub, SessionPhase::Paused);
  {
    // Dropped at the end of this scope, so the count of 2 after the next publish covers early and
    // late alone.
    auto gone = hub.subscribe();
  }
  auto late = hub.subscribe();
  auto first = take_all(late);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(std::get<PhaseEvent>(first[0].value).phase, SessionPhase::Paused);
  hub.publish(MeetingEvent{GapEvent{}});
  EXPECT_EQ(hub.subscriber_count(), 2u);
  // The Paused phase and the gap, both published after the first take_all emptied this receiver.
  EXPECT_EQ(take_all(early).size(), 2u);
  hub.close();
  EXPECT_EQ(hub.current_phase(), kNoPhase);
  // Closing also resets the latched phase, so a subscriber that joins afterwards is not handed the
  // old Paused.
  auto after = hub.subscribe();
  EXPECT_TRUE(take_all(after).empty());
  EXPECT_FALSE(early.recv().has_value());  // closed
}

// Uses the one-argument form, so StorageFailed is expected to give the sentence that tells the
// user to copy the transcript. Both tracks are listed for a stalled transcription because the
// wording must not depend on the track.
TEST(MeetingOutcomes, EachOutcomeHasItsSentence) {
  using K = InterruptReason::Kind;
  const std::vector<std::pair<O, std::string_view>> cases{
      {O{O::Completed{CompletionReason::Stopped}}, "Meeting saved."},
      {O{O::Completed{CompletionReason::DurationCap}}, "The four-hour limit ended this meeting. It was saved."},
      {O{O::Completed{CompletionReason::SystemSleep}}, "Your meeting stopped and was saved when your computer went to sleep."},
      {O{O::Interrupted{InterruptReason::asr_stalled(MeetingTrack::System)}}, "Transcription stopped responding. Recording continues; the audio is safe."},
      {O{O::Interrupted{InterruptReason::asr_stalled(MeetingTrack::Microphone)}}, "Transcription stopped responding. Recording continues; the audio is safe."},
      {O{O::Interrupted{InterruptReason::of(K::StorageFailed)}}, "This meeting could not be saved. Copy the transcript before closing."},
      {O{O::Interrupted{InterruptReason::of(K::SystemSleep)}}, "This meeting was interrupted. What was captured is saved."},
      {O{O::Interrupted{InterruptReason::of(K::PermissionRevoked)}},
       "Screen recording permission was turned off, so the other side of the meeting stopped. The transcript so far was saved."},
      {O{O::TrackLost{}}, "One side of the meeting could not be recorded. The rest is saved."},
      {O{O::SystemAudioSilent{}}, "No sound is coming from this computer's output. Check the output device."},
      {O{O::AsrBehind{}}, "Transcription is behind. It will catch up."},
      {O{O::SpoolFailed{}}, "This meeting's audio could not be recorded, but the transcript is."},
      {O{O::SpeakerUnavailable{"x"}}, "Voices could not be told apart in this meeting. The transcript is saved."},
  };
  for (const auto& [o, text] : cases) EXPECT_EQ(meeting_outcome_message(o), text);
}

// Subscribes to a fresh hub before a test sends its first notice, so the event counts in the tests
// start from zero. Notices wait in the session's own channel until the test calls write_gap_rows,
// which lets a test queue several and check the result of one drain.
class NoticeTest : public SessionFixture {
 protected:
  NoticeTest() : s(config()) {
    s.hub = std::make_shared<MeetingEventHub>();
    events = s.hub->subscribe();
    EXPECT_TRUE(store_->insert_meeting(store::MeetingRecord{.id = id_}));
  }
  // Sends straight to the channel rather than through offer_notice, so the drop counter plays no
  // part in these tests.
  void notice(SessionNotice n) { ASSERT_EQ(s.notice_sender.try_send(std::move(n)), velto_base::thread::TrySend::Sent); }
  MeetingSession s;
  EventReceiver events;
};

TEST_F(NoticeTest, GapRowsTakeRunningIdsAndARetryAfterAFailedWrite) {
  velto_base::logging::CaptureSink logs;
  GapEvent gap{.track = MeetingTrack::System, .kind = store::GapKind::Silent, .range = {0, 160}};
  // Arms a single failure: the first write fails and its retry goes through.
  store_->fail("put_gap_rows", 1);
  notice(SessionNotice{GapsNotice{{gap}, MeetingTrack::System}});
  notice(SessionNotice{GapsNotice{{gap}, MeetingTrack::System}});
  // An empty batch returns before the store is reached, so it adds no fourth call, id or event.
  notice(SessionNotice{GapsNotice{{}, MeetingTrack::System}});
  write_gap_rows(s);
  EXPECT_EQ(s.gap_local_id, 2u);
  EXPECT_EQ(s.report.gap_count, 2u);
  EXPECT_EQ(store_->calls("put_gap_rows"), 3);  // a failure, its retry, the second notice
  // Two rows, not three: the failed attempt left none behind and the retry wrote the first
  // notice's row.
  EXPECT_EQ(store_->list_gap_rows(id_)->size(), 2u);
  auto failed = logs.find("the gap rows could not be written");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].field("track"), "system");
  EXPECT_EQ(take_all(events).size(), 2u);
}

// Mixes two tracks and a spool failure to show that a new loss replaces the entry of its own track
// and leaves the others in place.
TEST_F(NoticeTest, ConsumerLossesKeepOneRunningAsrBehindPerTrack) {
  notice(SessionNotice{ConsumerLossNotice{100, MeetingTrack::Microphone}});
  notice(SessionNotice{SpoolFailedNotice{5}});
  notice(SessionNotice{ConsumerLossNotice{200, MeetingTrack::Microphone}});
  notice(SessionNotice{ConsumerLossNotice{7, MeetingTrack::System}});
  notice(SessionNotice{ConsumerLossNotice{300, MeetingTrack::Microphone}});
  notice(SessionNotice{SpoolFailedNotice{9}});
  write_gap_rows(s);
  // The microphone entry comes last because its third loss removed and appended it again: 3
  // losses, 100 + 200 + 300 = 600 samples. The spool failure keeps time 5, not 9.
  const std::vector<O> expected{O{O::SpoolFailed{5}}, O{O::AsrBehind{MeetingTrack::System, 1, 7}}, O{O::AsrBehind{MeetingTrack::Microphone, 3, 600}}};
  EXPECT_EQ(s.report.outcomes, expected);
  // Replaced entries were still published when they were added, so there are more events than the
  // three outcomes left in the report.
  EXPECT_EQ(take_all(events).size(), 5u);  // four losses and one spool failure
}

TEST_F(NoticeTest, TheFirstSalvageTextWinsAndEndsTheMeetingAsStorageFailed) {
  // An ending is already preset, so the check below proves that a salvage notice overrides it.
  s.end_preset = O{O::Completed{CompletionReason::Stopped}};
  notice(SessionNotice{SalvageNotice{"Me: first\n"}});
  notice(SessionNotice{SalvageNotice{"Me: second\n"}});
  notice(SessionNotice{RepairNotice{RepairSpan{MeetingTrack::System, {16, 32}}}});
  write_gap_rows(s);
  EXPECT_EQ(s.report.salvage_transcript, "Me: first\n");
  EXPECT_EQ(s.end_preset, (O{O::Interrupted{InterruptReason::of(InterruptReason::Kind::StorageFailed)}}));
  EXPECT_EQ(s.repairs.size(), 1u);
}

TEST_F(NoticeTest, AFullNoticeChannelCountsTheDropInsteadOfBlockingTheWorker) {
  // Fills the channel to its exact capacity, so the next offer is the first that cannot fit.
  for (std::size_t i = 0; i < kNoticeCapacity; ++i) ASSERT_TRUE(offer_notice(s.notice_sender, SessionNotice{SpeakerReadyNotice{}}, *s.notices_dropped));
  EXPECT_FALSE(offer_notice(s.notice_sender, SessionNotice{SpeakerReadyNotice{}}, *s.notices_dropped));
  EXPECT_EQ(s.notices_dropped->load(), 1u);
  write_gap_rows(s);
  // The drain freed the slots, so offers succeed again; the earlier dropped notice is not resent.
  EXPECT_TRUE(offer_notice(s.notice_sender, SessionNotice{SpeakerReadyNotice{}}, *s.notices_dropped));
}

TEST_F(NoticeTest, FanReportsFoldDropsLossesAndCostsIn) {
  velto_base::logging::CaptureSink logs;
  tracks::FanOutReport sys{.capture = tracks::CaptureCosts{.audio_ms = 10}, .track = MeetingTrack::System,
                           .tap_drops = {{"spool", 3}, {"speaker", 1}}, .asr_dropped = 2, .track_lost = true};
  // Reports the system track before the microphone so that the order of capture_stages can be
  // checked later.
  record_track_outcomes(s, 1, sys);
  record_track_outcomes(s, 1, sys);  // the same loss at the same time is listed once
  record_track_outcomes(s, 0, tracks::FanOutReport{.capture = tracks::CaptureCosts{.audio_ms = 20}});
  // 2 dropped for transcription plus 3 and 1 from the taps make 6. It stays 6 after two calls
  // because the total is assigned, not added up.
  EXPECT_EQ(s.report.tap_drops[1], 6u);
  EXPECT_EQ(s.report.asr_tap_drops[1], 2u);
  EXPECT_EQ(logs.find("a track's fan-out ended")[0].field("tap_drops"), "spool=3 speaker=1");
  EXPECT_EQ(s.report.outcomes.size(), 1u);
  // Three reports with capture costs leave two entries, since the second system report replaced
  // the first.
  ASSERT_EQ(s.report.capture_stages.size(), 2u);
  EXPECT_EQ(s.report.capture_stages[0].track, MeetingTrack::Microphone);
  // Moving the clock gives the next TrackLost a different time, so it no longer equals the listed
  // one and is added.
  clock_->advance(5);
  record_track_outcomes(s, 1, sys);
  EXPECT_EQ(s.report.outcomes.size(), 2u);
}

}  // namespace
}  // namespace velto_core::meeting::session
