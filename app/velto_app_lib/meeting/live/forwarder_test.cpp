/*
 * Feeds session events to a forwarder on the test's own thread and checks what comes out:
 * interface events, tray text, notices, shared state and the hand-over of the saved meeting. The
 * fixture joins a fake app, a manual clock and the transcript cell, so time moves when a test
 * advances it and the state can be read as soon as a send returns. Two outputs lag behind a send:
 * notices, which go through the pool, and tray text, which waits for posted work to be run.
 * Transcript and speaker events are compared as whole JSON strings, so field order and the order
 * of sending both count.
 */
#include <gtest/gtest.h>

#include "velto_app_lib/meeting/state/levels.hpp"
#include "velto_app_lib/meeting/state/live_transcript.hpp"
#include "velto_app_lib/meeting/live/forwarder.hpp"
#include "velto_app_lib/meeting/live/live_test_support.hpp"
#include "velto_app_lib/notice/notice.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/tray/tray.hpp"
#include "velto_app_lib/tray/tray_test_support.hpp"
#include "velto_core/meeting/session/session.hpp"

namespace velto_app_lib::meeting::live {
namespace {

namespace mstore = velto_core::meeting::store;
using msession::MeetingEvent;
using msession::MeetingOutcome;
using testing::final_utterance;
using testing::LiveRig;
using Track = msession::MeetingTrack;

constexpr const char* kId = "01HX0000000000000000000001";

// A forwarder over the rig's app on a manual clock, driven one event at a time.
struct Forwarding {
  // The forwarder is declared last so that it is destroyed first: it holds references to the rig's
  // app and the clock, and its handler writes to saved_while_live through this.
  LiveRig rig;
  velto_base::clock::ManualClock clock;
  std::vector<std::string> saved_while_live;  // "live"/"gone" at each hand-over
  std::shared_ptr<LiveTranscript> cell = std::make_shared<LiveTranscript>();
  std::unique_ptr<MeetingEventForwarder> forwarder;

  // The wall clock is set to the meeting's start time, so elapsed time begins at zero whatever
  // start a test passes.
  explicit Forwarding(std::uint64_t started_at_unix_ms = 0) {
    clock.set_wall(velto_base::clock::WallTime{} + std::chrono::milliseconds(started_at_unix_ms));
    forwarder = std::make_unique<MeetingEventForwarder>(rig.app(), kId, cell, started_at_unix_ms, clock,
                                                        [this](shell::App& app, const meeting::FinishedMeeting&) {
                                                          saved_while_live.push_back(meeting::meeting_is_live(app) ? "live" : "gone");
                                                        });
  }
  bool send(MeetingEvent e) { return forwarder->handle(e); }
  // Without a speaker this suits the microphone track, whose lines come out labelled Me and
  // provisional. System lines in these tests name their speaker and come out as Speaker 1, Speaker
  // 2 and so on, not provisional.
  void final_line(std::uint64_t seq, Track track, std::optional<std::string> speaker = std::nullopt) {
    send({msession::UtteranceEvent{final_utterance(kId, seq, "words", track, std::move(speaker))}});
  }
  void row(std::uint64_t local_id, std::string speaker) {
    mstore::SpeakerAssignment r;
    r.meeting_id = kId;
    r.local_id = local_id;
    r.speaker = std::move(speaker);
    send({r});
  }
  // Every transcript and speaker event, in the order sent, as "event payload".
  std::vector<std::string> shown() {
    std::vector<std::string> out;
    // The emitted list belongs to the fake shell and is read under its mutex. The filter drops
    // phase and end events, so that a test can compare the whole list of rows.
    velto_base::sync::LockGuard lock(rig.fake.desk.shell->mutex);
    for (const auto& [name, payload] : rig.fake.desk.shell->emitted) {
      if (name == "meeting-transcript" || name == "meeting-speakers") out.push_back(name + " " + payload);
    }
    return out;
  }
  // The ended event must make handle return false, which is what tells a caller to stop feeding
  // events. Every test that ends a meeting this way checks that too.
  void saved(std::shared_ptr<msession::MeetingSessionReport> report) { EXPECT_FALSE(send({msession::EndedEvent{std::move(report)}})); }
};

std::string utterance_line(std::uint64_t seq, const char* track, const char* label, bool provisional, bool partial = false) {
  return fmt::format(
      R"(meeting-transcript {{"kind":"utterance","row":{{"id":"{}:{}","track":"{}","atMs":{},"durationMs":500,"label":"{}","provisional":{},"partial":{},"displayName":null,"linkName":null,"revision":0,"text":"words"}}}})",
      kId, seq, track, seq * 1000, label, provisional, partial);
}
std::string speaker_line(std::uint64_t local_id, const char* label, std::uint32_t turns) {
  return fmt::format(
      R"(meeting-speakers {{"localId":{},"label":"{}","band":"unknown","displayName":null,"linkName":null,"linkPersonId":null,"turns":{},"remembered":false,"voiceprints":0}})",
      local_id, label, turns);
}

// System speakers are numbered in the order they first speak; a row waits for its speaker's
// first line and only its latest version is shown; the placeholder is never shown.
TEST(MeetingForwarder, SpeakersAreShownOnceTheyHaveSpoken) {
  Forwarding f;
  f.row(4, "sys-3");
  f.row(4, "sys-3");  // replaces the held one
  // The number is the largest an unsigned 32-bit value can hold and marks the placeholder speaker.
  f.row(0, "sys-4294967295");
  EXPECT_TRUE(f.shown().empty());
  // The first line from sys-3 releases its held row. The utterance goes out first, then the
  // speaker row, already counting this line as turn 1. The label comes from the order of speaking,
  // so sys-3 with local id 4 becomes Speaker 1.
  f.final_line(1, Track::System, "sys-3");
  f.row(2, "sys-1");
  f.final_line(2, Track::System, "sys-1");
  EXPECT_EQ(f.shown(), (std::vector<std::string>{utterance_line(1, "loopback", "Speaker 1", false), speaker_line(4, "Speaker 1", 1),
                                                 utterance_line(2, "loopback", "Speaker 2", false), speaker_line(2, "Speaker 2", 1)}));
  velto_base::sync::LockGuard lock(f.cell->lock);
  EXPECT_EQ(f.cell->announced, (std::vector<std::string>{"sys-3", "sys-1"}));
  // An empty list shows two things: both real rows left it once shown, and the placeholder's row
  // is not kept waiting for a line that will not come.
  EXPECT_TRUE(f.cell->held.empty());
}

TEST(MeetingForwarder, TurnsCountChangesOfSpeakerAndPartialsNone) {
  Forwarding f;
  f.final_line(1, Track::System, "sys-1");
  f.final_line(2, Track::System, "sys-1");
  f.send({msession::PartialEvent{final_utterance(kId, 3, "words", Track::Microphone)}});
  f.final_line(3, Track::Microphone);
  f.final_line(4, Track::System, "sys-1");
  const auto& turns = f.forwarder->state().turns;
  EXPECT_EQ(turns.at("Speaker 1"), 2u);
  EXPECT_EQ(turns.at("Me"), 1u);
}

// A speaker shown before it spoke again has its count of turns sent anew with each new turn.
TEST(MeetingForwarder, AShownSpeakersTurnsFollowItsNewTurns) {
  Forwarding f;
  f.row(4, "sys-3");
  f.final_line(1, Track::System, "sys-3");
  f.final_line(2, Track::System, "sys-3");
  f.final_line(3, Track::Microphone);
  f.final_line(4, Track::System, "sys-3");
  EXPECT_EQ(f.shown(), (std::vector<std::string>{utterance_line(1, "loopback", "Speaker 1", false), speaker_line(4, "Speaker 1", 1),
                                                 utterance_line(2, "loopback", "Speaker 1", false),
                                                 utterance_line(3, "microphone", "Me", true),
                                                 utterance_line(4, "loopback", "Speaker 1", false), speaker_line(4, "Speaker 1", 2)}));
}

// A partial row goes out as an utterance marked partial; the id of one never finalised is stale
// at the end, one that was finalised is not.
TEST(MeetingForwarder, PartialRowsAndStaleIds) {
  Forwarding f;
  f.send({msession::PartialEvent{final_utterance(kId, 1, "words", Track::Microphone)}});
  f.send({msession::PartialEvent{final_utterance(kId, 2, "words", Track::Microphone)}});
  // Finalising sequence 1 reuses the id of its partial row, which takes that id off the stale
  // list. Sequence 2 gets no final line, so kId:2 is what the ended event must report.
  f.final_line(1, Track::Microphone);
  EXPECT_EQ(f.shown(), (std::vector<std::string>{utterance_line(1, "microphone", "Me", true, true),
                                                 utterance_line(2, "microphone", "Me", true, true),
                                                 utterance_line(1, "microphone", "Me", true)}));
  auto report = std::make_shared<msession::MeetingSessionReport>();
  report->meeting_id = kId;
  f.saved(report);
  EXPECT_EQ(f.rig.emitted("meeting-ended"),
            std::vector<std::string>{fmt::format(
                R"({{"meetingId":"{}","banner":"The meeting ended.","salvageTranscript":null,"storeSettled":true,"durationMs":0,"utteranceCount":0,"gapCount":0,"stalePartialIds":["{}:2"]}})",
                kId, kId)});
}

TEST(MeetingForwarder, OutcomesSetTheBannerAndWarnOnce) {
  Forwarding f;
  f.send({MeetingOutcome{MeetingOutcome::AsrBehind{}}});
  // A completed outcome leaves the earlier banner standing.
  f.send({MeetingOutcome{MeetingOutcome::Completed{}}});
  EXPECT_EQ(f.forwarder->state().banner, "Transcription is behind. It will catch up.");
  f.send({MeetingOutcome{MeetingOutcome::SystemAudioSilent{}}});
  // Notices go out on the blocking pool.
  EXPECT_EQ(f.rig.notice_titles(1), std::vector<std::string>{"Velto: Can't hear the call"});
  f.send({MeetingOutcome{MeetingOutcome::SystemAudioSilent{}}});
  const auto phases = f.rig.emitted("meeting-phase");
  // Four outcomes give four phase events, including the ones that change nothing. Indexes 2 and 3
  // are the two silent outcomes: the repeat still carries the banner and warning, though it posts
  // no second notice.
  ASSERT_EQ(phases.size(), 4u);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_NE(phases[i].find(R"("banner":"No sound is coming from this computer's output. Check the output device.","warning":{"kind":"system_audio_silent","short":"Can't hear the call"})"),
              std::string::npos)
        << phases[i];
  }
  // No phase event was sent in this test, so the phase is null rather than a default one.
  EXPECT_NE(phases[0].find(R"("phase":null)"), std::string::npos);
  // A later notice through the same path, once shown, bounds the wait for a second warning the
  // forwarder should not have sent.
  notice::post_notice(f.rig.app(), "", "later", "", std::nullopt, "later");
  EXPECT_EQ(f.rig.notice_titles(2), (std::vector<std::string>{"Velto: Can't hear the call", "later"}));
}

// The tray's recording line carries the warning from the first silent call until the meeting
// stops recording.
TEST(MeetingForwarder, ASilentCallShowsOnTheTraysRecordingLine) {
  Forwarding f;
  auto fake_tray = tray::testing::make_fake_tray();
  ASSERT_TRUE(f.rig.app().states().tray.set(fake_tray.state));
  // Tray changes are posted to the shell, so the posted work has to run before the item's text is
  // read.
  auto line = [&] {
    f.rig.fake.desk.shell->run_posted();
    return fake_tray.host->items["status"].text;
  };
  f.send({msession::PhaseEvent{msession::SessionPhase::Recording}});
  EXPECT_EQ(line(), "Recording \u00b7 00:00");
  f.send({MeetingOutcome{MeetingOutcome::SystemAudioSilent{}}});
  EXPECT_EQ(line(), "Recording \u00b7 00:00 \u00b7 Can't hear the call");
  f.clock.advance(std::chrono::seconds(5));
  // Advancing the clock does not redraw the line by itself; the quiet tick posts the new elapsed
  // time and must keep the warning.
  f.forwarder->quiet_tick();
  EXPECT_EQ(line(), "Recording \u00b7 00:05 \u00b7 Can't hear the call");
  f.forwarder->finish();
  EXPECT_EQ(line(), "Ready");
  velto_base::sync::LockGuard lock(fake_tray.state->lock);
  EXPECT_FALSE(fake_tray.state->status.meeting_title);
}

TEST(MeetingForwarder, ElapsedTimeLeavesPausesOut) {
  Forwarding f(100'000);
  std::uint64_t now = 0;  // ms since the start
  // Takes a time since the start and advances by the difference. Calls must go forward, since the
  // unsigned subtraction would wrap on an earlier time.
  auto at = [&](std::uint64_t ms) {
    f.clock.advance(std::chrono::milliseconds(ms - now));
    now = ms;
  };
  f.send({msession::PhaseEvent{msession::SessionPhase::Recording}});
  at(10'000);
  f.send({msession::PhaseEvent{msession::SessionPhase::Paused}});
  at(20'000);
  // The pause that began at 10 s is still running at 20 s, and its 10 s are already left out: 20 -
  // 10 = 10 s.
  EXPECT_EQ(f.forwarder->elapsed_ms(), 10'000u);
  at(25'000);
  f.send({msession::PhaseEvent{msession::SessionPhase::Recording}});
  at(40'000);
  // The closed pause lasted from 10 s to 25 s, so 40 - 15 = 25 s remain.
  EXPECT_EQ(f.forwarder->elapsed_ms(), 25'000u);
  {
    velto_base::sync::LockGuard lock(f.rig.state().tray_lock);
    EXPECT_EQ(f.rig.state().tray_activity.kind, tray::MeetingPhase::Recording);
  }
}

TEST(MeetingForwarder, GapLengths) {
  msession::GapEvent gap;
  // A range of 16,000 samples is expected to last 1000 ms, which is 16 samples per millisecond.
  gap.range = {16'000, 32'000};
  gap.repairable = true;
  EXPECT_EQ(gap_view(gap).length_ms, 1000u);
  EXPECT_EQ(gap_view(gap).repair, records::GapRepair::Pending);
  // A range that ends before it starts must give zero length, not a wrapped or negative one.
  gap.range = {32'000, 16'000};
  gap.repairable = false;
  EXPECT_EQ(gap_view(gap).length_ms, 0u);
  EXPECT_EQ(gap_view(gap).repair, records::GapRepair::NotRecovered);
}

// The end clears the live entries and stops the levels thread before the saved meeting is handed
// on, so that its notes request does not find it still recording.
TEST(MeetingForwarder, TheEndClearsTheLiveEntriesBeforeHandingTheMeetingOn) {
  Forwarding f;
  // The levels thread gets no inputs; it is there so that the end has a real thread to stop.
  auto levels = std::make_shared<meeting::LevelsThreadHandle>(meeting::spawn_meeting_levels_thread({}));
  ASSERT_TRUE(levels->thread);
  {
    velto_base::sync::LockGuard lock(f.rig.state().lock);
    f.rig.state().live = meeting::LiveMeeting{kId, nullptr, nullptr};
    f.rig.state().live_session.emplace(kId, f.cell);
    f.rig.state().meeting_levels = levels;
  }
  f.send({MeetingOutcome{MeetingOutcome::Completed{}}});
  auto report = std::make_shared<msession::MeetingSessionReport>();
  report->meeting_id = kId;
  report->outcomes = {MeetingOutcome{MeetingOutcome::Completed{}}};
  f.saved(report);
  // The common end follows the ended event, as it does in run. One hand-over and one ended event
  // are expected after both.
  f.forwarder->finish();
  EXPECT_EQ(f.saved_while_live, std::vector<std::string>{"gone"});
  // The meter's thread was stopped and joined.
  EXPECT_FALSE(levels->thread);
  EXPECT_FALSE(meeting::live_session_for_meeting(f.rig.state(), kId));
  const auto ended = f.rig.emitted("meeting-ended");
  ASSERT_EQ(ended.size(), 1u);
  // With a completed outcome the banner says the meeting was saved; the report without outcomes in
  // the partial rows test gives "The meeting ended." instead.
  EXPECT_NE(ended[0].find(R"("banner":"Meeting saved.")"), std::string::npos) << ended[0];
}

TEST(MeetingForwarder, AStreamThatClosesWithoutTheEndStillCleansUp) {
  Forwarding f;
  {
    velto_base::sync::LockGuard lock(f.rig.state().lock);
    f.rig.state().live = meeting::LiveMeeting{kId, nullptr, nullptr};
  }
  {
    // Another meeting is live by now: the tray is left alone.
    velto_base::sync::LockGuard lock(f.rig.state().live_status->lock);
    f.rig.state().live_status->meeting_id = "01HX0000000000000000000002";
  }
  {
    velto_base::sync::LockGuard lock(f.rig.state().tray_lock);
    f.rig.state().tray_activity.kind = tray::MeetingPhase::Recording;
  }
  f.send({msession::PhaseEvent{msession::SessionPhase::Recording}});
  auto [tx, rx] = velto_base::thread::make_channel<MeetingEvent>();
  // Releasing the sender before run starts leaves an empty, closed stream, so run goes straight to
  // the common end and returns on this thread.
  tx.release();
  f.forwarder->run(std::move(rx));
  EXPECT_TRUE(f.saved_while_live.empty());
  EXPECT_TRUE(f.rig.emitted("meeting-ended").empty());
  EXPECT_NE(f.rig.emitted("meeting-phase").back().find(R"("phase":"recording","live":true)"), std::string::npos);
  EXPECT_FALSE(meeting::meeting_is_live(f.rig.app()));
  velto_base::sync::LockGuard lock(f.rig.state().tray_lock);
  // The live status names another meeting, so this forwarder's end must not reset the activity,
  // although it does clear its own live entry.
  EXPECT_EQ(f.rig.state().tray_activity.kind, tray::MeetingPhase::Recording);
}

}  // namespace
}  // namespace velto_app_lib::meeting::live
