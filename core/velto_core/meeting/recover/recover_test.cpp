// Recovery of a meeting the program left recording: at the next idle tick its missing tails are
// decoded from the spool, its audio compressed and its row sealed; a busy moment refuses.
#include "velto_core/meeting/recover/recover.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/passes_test_support.hpp"

namespace velto_core::meeting::recover {
namespace {

using namespace passes::testing;
using store::MeetingState;

// Hands out the level streams of the test support and counts its loads, so a test can prove that a
// refused run never got as far as loading a model.
class LevelModel final : public MeetingModelSource {
 public:
  std::string model_id() const override { return "level-stream"; }
  std::expected<passes::StreamOpener, std::string> load() override {
    ++loads;
    return passes::testing::level_streams();
  }
  int loads = 0;
};

// The context starts with its callbacks and its speaker lane empty, so a run takes the shortest
// path and each test sets just what it is about. The model is shared with the context, which lets
// a test read its load count after a run.
struct Recovery : ::testing::Test {
  PassesFixture fx;
  std::shared_ptr<LevelModel> model = std::make_shared<LevelModel>();
  RecoveryContext ctx;
  Recovery() {
    ctx.store = fx.store();
    ctx.slots = std::make_shared<passes::ExclusiveSlots>();
    ctx.state = std::make_shared<RecoveryState>();
    ctx.meeting_model = model;
    // One millisecond in place of the default 100 keeps any polling wait from slowing the tests.
    ctx.idle_poll = std::chrono::milliseconds(1);
  }
  // A meeting killed three seconds in: the microphone's first second has its text, the rest of
  // both tracks never reached the recogniser.
  void killed_recording() {
    // The row has a start but no end, so the end and the duration expected later can come only
    // from the spooled audio.
    fx.add_meeting(MeetingState::recording(), 1'700'000'000'000);
    fx.spool(store::MeetingTrack::Microphone, tone(48000));
    fx.spool(store::MeetingTrack::System, tone(32000));
    // The text covers samples 0 to 16000 of the microphone's 48000, which leaves a tail of 32000.
    // The system track has no text, so its tail is all of its 32000 samples.
    ASSERT_TRUE(fx.db().put_utterances({fx.utterance(1, store::MeetingTrack::Microphone, 0, 16000, "hello")}));
  }
};

TEST_F(Recovery, AKilledRecordingIsSealedWithItsMissingTailTranscribed) {
  killed_recording();
  auto run = recover_meetings_at_idle(ctx);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->size(), 1u);
  EXPECT_EQ((*run)[0].meeting_id, kMeetingId);
  const auto& trace = (*run)[0].trace;
  ASSERT_EQ(trace.outcomes.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<trace::MeetingOutcome::Interrupted>(trace.outcomes[0].value));
  // Both tracks count, though only the microphone had text before the run.
  EXPECT_EQ(trace.track_count, 2u);
  EXPECT_TRUE(trace.speaker_count_settled);

  const auto row = **fx.db().get_meeting(kMeetingId);
  EXPECT_EQ(row.state, MeetingState::interrupted(trace::InterruptReason::of(trace::InterruptReason::Kind::AppCrash)));
  // Start 1'700'000'000'000 plus 48000 / 16 = 3000 ms; the system track's 2000 ms would give too
  // early an end.
  EXPECT_EQ(row.ended_at_unix_ms, 1'700'000'003'000u);  // the longer track's 48000 samples
  EXPECT_EQ(row.duration_ms, 3000u);
  ASSERT_EQ(row.tracks.size(), 2u);
  EXPECT_EQ(row.tracks[0].format, store::AudioFormat::Flac);
  EXPECT_EQ(row.tracks[0].samples, 48000u);

  const auto utterances = *fx.db().list_utterances(kMeetingId);
  // The utterance stored before the crash stays, and each of the two tails adds one.
  ASSERT_EQ(utterances.size(), 3u);
  std::vector<std::string> texts;
  for (const auto& u : utterances) texts.push_back(u.raw_text);
  // The microphone's tail from the end of its text and the system track's whole: 32000 samples,
  // four grains, each.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "loud loud loud loud done"), 2);
  const auto sys = std::find_if(utterances.begin(), utterances.end(), [](const auto& u) { return u.track == store::MeetingTrack::System; });
  ASSERT_NE(sys, utterances.end());
  EXPECT_EQ(sys->samples, (store::Range{0, 32000}));
  EXPECT_EQ(sys->epoch, 0u);
  const auto rows = *fx.db().list_speaker_rows(kMeetingId);
  // Only the system track gets a speaker row; the run has no speaker lane, so the row does not
  // depend on embeddings.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].speaker, "sys-0");
  EXPECT_EQ(rows[0].local_id, 1u);
  // Both claims must be given back after a run: a slot or a claim left set would have the next run
  // refused, as the busy cases below show.
  EXPECT_EQ(ctx.slots->meeting_slot.load(), 0u);
  EXPECT_FALSE(ctx.slots->meeting_claim.load());

  // Nothing is left for the next tick.
  auto again = recover_meetings_at_idle(ctx);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  // Still three: a tail decoded a second time would add to the count.
  EXPECT_EQ(fx.db().list_utterances(kMeetingId)->size(), 3u);
}

TEST_F(Recovery, ABusyMomentRefusesAndChangesNothing) {
  killed_recording();
  struct Case {
    const char* name;
    std::function<void()> busy;
    // Undoes what busy set, so that the next case is refused for its own reason and not for one
    // left over.
    std::function<void()> idle;
    AdmissionRefusal refusal;
  } cases[] = {
      {"a meeting", [&] { ctx.slots->meeting_slot = 1; }, [&] { ctx.slots->meeting_slot = 0; }, AdmissionRefusal::AnotherMeeting},
      {"a dictation's capture", [&] { ctx.slots->dictation_capture_slot = 1; }, [&] { ctx.slots->dictation_capture_slot = 0; },
       AdmissionRefusal::DictationInFlight},
      {"a dictation", [&] { ctx.dictation_in_progress = [] { return true; }; }, [&] { ctx.dictation_in_progress = nullptr; },
       AdmissionRefusal::DictationInFlight},
      {"the recogniser", [&] { ctx.slots->meeting_claim = true; }, [&] { ctx.slots->meeting_claim = false; }, AdmissionRefusal::AsrBusy},
      {"a wipe", [&] { ctx.wipe_check = [] { return std::optional(AdmissionRefusal::Wiping); }; }, [&] { ctx.wipe_check = nullptr; },
       AdmissionRefusal::Wiping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.busy();
    const auto run = recover_meetings_at_idle(ctx);
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error(), c.refusal);
    c.idle();
    // A refusal must leave the row in its recording state, or a later tick would no longer find
    // the meeting unfinished.
    EXPECT_EQ((*fx.db().get_meeting(kMeetingId))->state, MeetingState::recording());
    // The flag is down after a refusal too; it lets one run in at a time, so leaving it up would
    // block later ones.
    EXPECT_FALSE(ctx.state->running.load());
  }
  EXPECT_EQ(ctx.slots->meeting_slot.load(), 0u);
  // Every refusal came before the model was loaded, so a busy moment costs no load.
  EXPECT_EQ(model->loads, 0);
  EXPECT_EQ(fx.db().list_utterances(kMeetingId)->size(), 1u);
}

// The stored end lies 9000 ms after the start, the stored duration is 8000 ms and the audio lasts
// 1000 ms. As the three differ, a value worked out again from the audio or from the other field
// would show.
TEST_F(Recovery, ASealedMeetingKeepsItsEndAndTimes) {
  auto sealed = MeetingState::sealed(store::SealedEnd::completed(store::CompletionReason::Stopped));
  fx.add_meeting(sealed, 1'700'000'000'000);
  ASSERT_TRUE(fx.db().update_meeting(kMeetingId, [](store::MeetingRecord& r) {
    r.ended_at_unix_ms = 1'700'000'009'000;
    r.duration_ms = 8000;
  }));
  fx.spool(store::MeetingTrack::Microphone, tone(16000));
  ctx.meeting_model = nullptr;
  auto run = recover_meetings_at_idle(ctx);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->size(), 1u);
  const auto row = **fx.db().get_meeting(kMeetingId);
  // The row was sealed with a completed end, so finishing it gives a complete meeting and not an
  // interrupted one.
  EXPECT_EQ(row.state, MeetingState::complete());
  EXPECT_EQ(row.ended_at_unix_ms, 1'700'000'009'000u);
  EXPECT_EQ(row.duration_ms, 8000u);
  EXPECT_TRUE(fx.db().list_utterances(kMeetingId)->empty());  // no model: no missing text
}

// Calls the worker directly on the test's thread, with no admission and no slots. Windows start
// every 160000 samples, so 400000 samples give two full windows and a last one of 80000.
TEST_F(Recovery, TheSystemTrackIsEmbeddedWindowByWindow) {
  fx.add_meeting(MeetingState::recording());
  fx.spool(store::MeetingTrack::System, tone(400000));
  RecoveryState state;
  auto firsts = std::make_shared<std::vector<std::uint64_t>>();
  auto done = recovery_voice_worker(state, {kMeetingId}, level_models(firsts), fx.meetings(), {});
  ASSERT_TRUE(done);
  EXPECT_TRUE(done->empty());
  EXPECT_EQ(*firsts, (std::vector<std::uint64_t>{0, 160000, 320000}));
  {
    velto_base::sync::LockGuard lk(state.mu);
    const auto& entry = state.embeddings.at(kMeetingId);
    ASSERT_EQ(entry.segments.size(), 3u);
    EXPECT_EQ(entry.segments[2].start, 320000u);
    // The last segment ends with the audio, not at the full window's 480000.
    EXPECT_EQ(entry.segments[2].end, 400000u);
    EXPECT_FALSE(entry.note);
  }
  // A window that fails keeps the earlier windows and says why; an entry is not embedded again.
  RecoveryState failing;
  // The third window fails, so two segments remain. The worker still returns a value, since a
  // failed window is told in the entry's note and not as the worker's error.
  ASSERT_TRUE(recovery_voice_worker(failing, {kMeetingId}, level_models(nullptr, 3), fx.meetings(), {}));
  {
    velto_base::sync::LockGuard lk(failing.mu);
    EXPECT_EQ(failing.embeddings.at(kMeetingId).segments.size(), 2u);
    EXPECT_TRUE(failing.embeddings.at(kMeetingId).note);
  }
  // The system track's file is still there, but an entry with a note counts as present, so the
  // meeting is not listed again.
  EXPECT_TRUE(meetings_to_embed(failing, fx.meetings(), {**fx.db().get_meeting(kMeetingId)}).empty());
}

TEST_F(Recovery, AKilledRecordingWithSystemAudioHasItsSpeakersRefined) {
  killed_recording();
  velto_base::logging::CaptureSink log;
  ctx.speaker_lane = []() -> std::expected<SpeakerLaneSetup, std::string> {
    // A lane with working models and no speaker store: refining needs no stored speakers.
    return SpeakerLaneSetup{"level", level_models(), std::nullopt, {}};
  };
  auto run = recover_meetings_at_idle(ctx);
  ASSERT_TRUE(run);
  ASSERT_EQ(run->size(), 1u);
  const auto refined = log.find("an unfinished meeting's speakers were refined");
  ASSERT_EQ(refined.size(), 1u);
  EXPECT_EQ(refined[0].field("runs"), "1");
  EXPECT_EQ((*fx.db().get_meeting(kMeetingId))->state.kind, MeetingState::Kind::Interrupted);
  velto_base::sync::LockGuard lk(ctx.state->mu);
  // The embeddings wait in the shared state only until their meeting is finished; the entry must
  // then go, or it would outlive its use.
  EXPECT_TRUE(ctx.state->embeddings.empty());
}

TEST_F(Recovery, WithoutModelsTheDisplayFloorSendsThinSpeakersToUnknown) {
  killed_recording();
  auto thin = fx.utterance(2, store::MeetingTrack::System, 0, 16000, "thin");
  // The same number 3 goes into the speaker row below, which ties this utterance to that row's
  // voiceprint.
  thin.attribution = store::Attribution::attributed("sys-3");
  ASSERT_TRUE(fx.db().put_utterances({thin}));
  store::SpeakerAssignment row = passes::speaker_row_new(kMeetingId, true, 3, {}, {});
  row.voiceprint = store::VoiceCandidate{{1.0F, 0.0F}, "s", 5999};
  ASSERT_TRUE(fx.db().put_speaker_row({row}));
  velto_base::logging::CaptureSink log;
  // The lane is set but fails, which is not the same as an empty lane: the run warns, goes on and
  // still finishes the meeting.
  ctx.speaker_lane = []() -> std::expected<SpeakerLaneSetup, std::string> { return std::unexpected(std::string("no models here")); };
  ASSERT_TRUE(recover_meetings_at_idle(ctx));
  EXPECT_TRUE(log.contains("the speaker lane is unavailable; unfinished meetings get the display floor alone"));
  EXPECT_EQ(log.find("an unfinished meeting's speakers got the display floor alone")[0].field("rows"), "1");
  const auto us = *fx.db().list_utterances(kMeetingId);
  // Looked up by its sequence number, because the run adds utterances of its own for the missing
  // tails.
  const auto it = std::find_if(us.begin(), us.end(), [](const auto& u) { return u.id.seq == 2; });
  ASSERT_NE(it, us.end());
  // The number is the largest 32-bit unsigned value, used here as the unknown speaker's label in
  // place of sys-3.
  EXPECT_EQ(it->attribution, store::Attribution::attributed("sys-4294967295"));
}

}  // namespace
}  // namespace velto_core::meeting::recover
