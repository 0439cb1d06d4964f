// The repair pass on a spool written by the tracks' writer: damaged stretches are decoded again
// from the audio at rest, and the pass's gates and failures.
#include "velto_core/meeting/passes/repair.hpp"

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/passes_test_support.hpp"

namespace velto_core::meeting::passes {
namespace {

using namespace testing;
using store::MeetingState;

// The sink lives as long as the test, so log counts add up over all the passes one test runs.
struct RepairPass : ::testing::Test {
  PassesFixture fx;
  velto_base::logging::CaptureSink log;

  // Reads the manifest at the time of the call, so a test must write its spool first. The feed and
  // drain flags keep their defaults, which let every span through; a test turns off the one gate
  // it is about.
  RepairPassInput input(std::vector<RepairSpan> spans, StreamOpener opener = level_streams()) {
    RepairPassInput in;
    in.meeting_id = kMeetingId;
    in.store = fx.store();
    in.spans = std::move(spans);
    in.spool = tracks::read_spool_manifest(fx.folder());
    in.open_stream = std::move(opener);
    return in;
  }
  std::vector<store::Utterance> rows() { return *fx.db().list_utterances(kMeetingId); }
};

// The quiet half belongs to a healthy row that ends at sample 32000, exactly where the damaged one
// starts. The repair must replace the second text and leave its neighbour alone.
TEST_F(RepairPass, ADamagedStretchIsDecodedAgainFromTheSpool) {
  fx.add_meeting(MeetingState::sealed(store::SealedEnd::completed(store::CompletionReason::Stopped)));
  // Two seconds of quiet, then two loud grains' worth, on the microphone track.
  std::vector<float> audio = tone(32000, 0.0F);
  const auto loud = tone(17920);
  audio.insert(audio.end(), loud.begin(), loud.end());
  fx.spool(MeetingTrack::Microphone, audio);
  auto before = fx.utterance(1, MeetingTrack::Microphone, 0, 32000, "fine words");
  auto damaged = fx.utterance(2, MeetingTrack::Microphone, 32000, 49920, "g@rbl3d");
  // An attributed row is the kind that is reported for settling when its samples move. Without
  // this the empty `settle` at the end would prove little.
  damaged.attribution = store::Attribution::attributed("mic");
  ASSERT_TRUE(fx.db().put_utterances({before, damaged}));

  RepairSpan span{MeetingTrack::Microphone, {damaged.id}, {32000, 49920}, {32000, 49920}};
  std::vector<UtteranceId> settle;
  EXPECT_EQ(run_repair_pass(input({span}), settle), 1u);
  const auto after = rows();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0].text, "fine words");
  // Each loud feed gives one word and the finalize adds the last, so the text shows that the
  // partial results and the tail were joined without a repeat.
  EXPECT_EQ(after[1].raw_text, "loud loud done");
  EXPECT_EQ(after[1].revision, 1u);
  const auto revisions = *fx.db().list_revisions(kMeetingId);
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0].kind.kind, store::RevisionKind::Kind::Repair);
  // The spool holds 32000 + 17920 = 49920 samples, just up to the span's end, so no tail is
  // missing.
  EXPECT_TRUE(revisions[0].kind.unrecoverable.empty());
  EXPECT_TRUE(settle.empty());  // the samples did not move
}

// The span asks for 24000 samples and the spool has 16000. Reading stops at 16000, which is below
// the span's end, so 16000 to 24000 is recorded as unrecoverable. The repair is still stored and
// counted.
TEST_F(RepairPass, ASpoolShorterThanTheSpanEndsInAnUnrecoverableTail) {
  fx.add_meeting(MeetingState::recording());
  fx.spool(MeetingTrack::System, tone(16000));
  auto u = fx.utterance(1, MeetingTrack::System, 0, 24000, "x");
  ASSERT_TRUE(fx.db().put_utterances({u}));
  std::vector<UtteranceId> settle;
  EXPECT_EQ(run_repair_pass(input({{MeetingTrack::System, {u.id}, {0, 24000}, {0, 24000}}}), settle), 1u);
  const auto revisions = *fx.db().list_revisions(kMeetingId);
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0].kind.unrecoverable, (std::vector<Range>{{16000, 24000}}));
}

// Three passes run over the same two rows, and the order matters: the first two must store
// nothing, so that the third starts from the original texts.
TEST_F(RepairPass, GatesAndFailuresLeaveTheRowsAsTheyWere) {
  fx.add_meeting(MeetingState::recording());
  fx.spool(MeetingTrack::Microphone, tone(16000));
  auto mic = fx.utterance(1, MeetingTrack::Microphone, 0, 16000, "mic words");
  auto sys = fx.utterance(2, MeetingTrack::System, 0, 16000, "system words");
  ASSERT_TRUE(fx.db().put_utterances({mic, sys}));
  const RepairSpan mic_span{MeetingTrack::Microphone, {mic.id}, {0, 16000}, {0, 16000}};
  const RepairSpan sys_span{MeetingTrack::System, {sys.id}, {0, 16000}, {0, 16000}};
  std::vector<UtteranceId> settle;

  auto undrained = input({mic_span, sys_span});
  undrained.writer_drained = false;
  EXPECT_EQ(run_repair_pass(std::move(undrained), settle), 0u);
  const auto skipped = log.find("the repair pass was skipped because the store writer did not drain");
  ASSERT_EQ(skipped.size(), 1u);
  // Both tracks' spans are counted, as this gate comes before the tracks are looked at.
  EXPECT_EQ(skipped[0].field("spans_skipped"), "2");

  // The model cannot open a stream: the piece is skipped with one warning.
  auto counter = std::make_shared<StreamCounter>();
  // The failure comes from opening the stream, after the audio was read. The piece is remembered
  // as failed, no revision is left to write, and the span ends on its first try with a single
  // warning.
  counter->fail = true;
  auto failing = input({mic_span}, level_streams(counter));
  EXPECT_EQ(run_repair_pass(std::move(failing), settle), 0u);
  EXPECT_EQ(log.find("a repair span could not be re-decoded").size(), 1u);

  // The system feed still runs: its span is dropped, the microphone's repaired.
  auto running = input({mic_span, sys_span});
  // A new input with the default opener, so the failure set up above does not carry over.
  running.system_feed_finished = false;
  EXPECT_EQ(run_repair_pass(std::move(running), settle), 1u);
  const auto dropped = log.find("the track's repairs were skipped because its ASR feed is still running");
  // One entry, not two: the microphone's feed counts as finished and gives no warning.
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0].field("track"), "system");
  EXPECT_EQ(rows()[0].raw_text, "loud loud done");
  EXPECT_EQ(rows()[1].text, "system words");
}

TEST(FinalizeCheck, TheTailIsWhatTheFinalTextAdds) {
  EXPECT_EQ(check_finalize_stream("hello ", "hello world").tail, "world");
  // The leading spaces are dropped for the comparison only; the space before "world" belongs to
  // the final text and stays in the tail.
  EXPECT_EQ(check_finalize_stream("  hello", "hello world").tail, " world");
  // The texts agree up to and including the space. The remainder "world" does not occur in "hello
  // there", so it is kept, with a note.
  const auto disagree = check_finalize_stream("hello there", "hello world");
  EXPECT_EQ(disagree.tail, "world");
  ASSERT_TRUE(disagree.note);
  // The match stops at the capital T. The remainder "Two" folds to "two", which the fed text
  // already contains, so the tail is dropped.
  const auto repeat = check_finalize_stream("one two three", "one Two");
  EXPECT_EQ(repeat.tail, "");
  EXPECT_NE(repeat.note->find("repeats the transcript"), std::string::npos);
  EXPECT_EQ(fold_for_compare("  Hello\tWORLD \n"), "hello world");
}

}  // namespace
}  // namespace velto_core::meeting::passes
