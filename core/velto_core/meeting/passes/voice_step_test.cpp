// The voice step: which unknown utterances are read, how a voice is given to a speaker, and a
// whole step over a spool with a stand-in encoder.
#include "velto_core/meeting/passes/voice_step.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "velto_base/logging/log.hpp"
#include "velto_core/meeting/passes/passes_test_support.hpp"

namespace velto_core::meeting::passes {
namespace {

using namespace testing;
using store::Attribution;
using store::MeetingTrack;

// With a label the row is attributed to that speaker; with nullopt it gets the provisional
// attribution, which is how an unknown row looks to the step. Positions are samples on the track,
// 16 to the millisecond.
Utterance sys(std::uint64_t seq, std::uint64_t start, std::uint64_t end, std::optional<std::string> label) {
  Utterance u;
  u.id = {"m", seq};
  u.track = MeetingTrack::System;
  u.attribution = label ? Attribution::attributed(*label) : Attribution::provisional(MeetingTrack::System);
  u.text = u.raw_text = "words";
  u.samples = {start, end};
  u.slots = store::slots_of(u.samples);
  return u;
}

// The third utterance is exactly 8000 samples, 500 ms, so it shows that the shortest length itself
// is accepted. The fourth is longer but already has a speaker.
TEST(VoiceStep, PiecesAreTheUnknownUtterancesLongEnoughToHear) {
  const auto pieces = select_unknown_pieces(
      {sys(1, 0, 4000, std::nullopt), sys(2, 16000, 23984, std::nullopt), sys(3, 32000, 40000, std::nullopt), sys(4, 48000, 64000, "sys-0")}, {});
  ASSERT_EQ(pieces.size(), 1u);  // 0..4000 lies inside the lag; 7984 samples is 499 ms
  EXPECT_EQ(pieces[0].seq, 3u);
  // The audio read begins 4480 samples, 280 ms, ahead of the utterance, so a piece's read range is
  // not the same as its own range.
  EXPECT_EQ(pieces[0].read_start, 32000u - 4480u);
}

TEST(VoiceStep, DecisionsByStrengthLeadAndThePreviousSpeaker) {
  // Scores against sys-0 and sys-1 are exactly a and b.
  auto piece = [](std::uint64_t seq, std::uint64_t len, float a, float b) {
    // The third component fills the vector up to unit length, and the clamp at zero keeps rounding
    // from handing sqrt a negative number. For a = 0.65 and b = 0.5 it is the root of 0.3275,
    // about 0.57.
    return EmbeddedPiece{{a, b, std::sqrt(std::max(0.0F, 1 - a * a - b * b))}, seq, seq * 100000, seq * 100000 + len};
  };
  const std::vector<RefinedSpeaker> two = {{"sys-0", {1, 0, 0}}, {"sys-1", {0, 1, 0}}, {"sys-7", {0, 0, 1}}};
  // An empty kind means that no decision is expected. The lead cases turn on length and margin:
  // 24000 samples (1500 ms) may lead and 23840 (1490 ms) may not, and being 0.15 ahead of the
  // runner-up is enough while 0.05 is not.
  struct Case {
    const char* name;
    std::uint64_t len;
    float a, b;
    std::vector<RefinedSpeaker> speakers;
    std::optional<VoiceDecisionKind> kind;
  } cases[] = {
      {"strong at the threshold, any length", 8000, 0.7F, 0.69F, two, VoiceDecisionKind::Strong},
      {"lead", 24000, 0.65F, 0.5F, two, VoiceDecisionKind::Lead},
      {"too close a runner-up", 24000, 0.65F, 0.6F, two, std::nullopt},
      {"too short to lead", 23840, 0.65F, 0.5F, two, std::nullopt},
      {"a single candidate leads by itself", 24000, 0.55F, 0.0F, {two[0]}, VoiceDecisionKind::Lead},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store::UtteranceBatch b;
    b.meeting_id = "m";
    b.next_seq = std::make_shared<std::atomic<std::uint64_t>>(50);
    // sys-7 owns no utterance: never a candidate. A corrected utterance stops any chain.
    auto corrected = sys(2, 50000, 60000, "sys-1");
    corrected.attribution = Attribution::corrected("sys-1", true);
    // The unknown row starts at 300000 because the piece helper places seq 3 at 3 * 100000; both
    // must describe the same stretch of audio.
    b.utterances = {sys(0, 0, 10000, "sys-0"), sys(1, 10000, 20000, "sys-1"), corrected, sys(3, 300000, 300000 + c.len, std::nullopt)};
    revision::AppliedRevisions pending;
    const auto decided = decide_unknown_pieces(b, pending, {piece(3, c.len, c.a, c.b)}, c.speakers, {}, {});
    if (!c.kind) {
      EXPECT_TRUE(decided.empty());
      continue;
    }
    ASSERT_EQ(decided.size(), 1u);
    EXPECT_EQ(decided[0].kind, *c.kind);
    EXPECT_EQ(decided[0].label, "sys-0");
    // The decision has to show in the batch itself as well as in the returned list.
    EXPECT_EQ(b.utterances.back().attribution, Attribution::attributed("sys-0"));
  }
  // Two unknowns after sys-1: both follow it when each scores at least 0.35 against it.
  store::UtteranceBatch b;
  b.meeting_id = "m";
  b.next_seq = std::make_shared<std::atomic<std::uint64_t>>(50);
  b.utterances = {sys(0, 0, 10000, "sys-0"), sys(1, 90000, 100000, "sys-1"), sys(2, 200000, 208000, std::nullopt), sys(3, 300000, 308000, std::nullopt)};
  revision::AppliedRevisions pending;
  // At 8000 samples neither piece is long enough to lead. Their third components are about 0.87
  // and 0.89, which would be strong matches for sys-7, so the result also shows that a speaker
  // without utterances is passed over.
  const auto decided = decide_unknown_pieces(b, pending, {piece(2, 8000, 0.3F, 0.4F), piece(3, 8000, 0.3F, 0.35F)}, two, {}, {});
  ASSERT_EQ(decided.size(), 2u);
  EXPECT_EQ(decided[1], (VoiceDecision{3, VoiceDecisionKind::Previous, "sys-1"}));
}

// The spool holds 64000 samples of one tone. The first half belongs to sys-0 and the second half
// is unknown, and the refined voice is embedded from the same tone, so the unknown row has a clear
// match.
struct VoiceStepRun : ::testing::Test {
  PassesFixture fx;
  SpeakerWriteContext ctx;
  VoiceStepInput in;
  VoiceStepRun() {
    fx.add_meeting(store::MeetingState::sealed(store::SealedEnd::completed(store::CompletionReason::Stopped)));
    fx.spool(MeetingTrack::System, tone(64000));
    auto said = fx.utterance(1, MeetingTrack::System, 0, 32000, "we ship friday");
    said.attribution = Attribution::attributed("sys-0");
    // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failed write is
    // reported here and the test goes on.
    EXPECT_TRUE(fx.db().put_utterances({said, fx.utterance(2, MeetingTrack::System, 32000, 64000, "and then")}));
    ctx.meeting_id = kMeetingId;
    ctx.store = fx.store();
    in.ctx = &ctx;
    in.model_loader = level_models();
    in.slots = std::make_shared<ExclusiveSlots>();
    in.idle_poll = std::chrono::milliseconds(1);
    in.refined = {{"sys-0", *LevelEncoder().embed(tone(32000))}};
  }
  // The figures agree with the spool: 64000 samples are 128000 bytes of PCM16 and 4000 ms.
  void finish_row() {
    store::AudioTrackRef ref{MeetingTrack::System, store::AudioFormat::Pcm16, "system.pcm16", 64000, 128000, ""};
    ASSERT_TRUE(finish_meeting_row(fx.db(), kMeetingId, {ref}, 1, 4000, store::MeetingState::complete()));
  }
};

TEST_F(VoiceStepRun, AnUnknownUtteranceIsNamedAfterTheVoiceItMatches) {
  EXPECT_EQ(run_voice_step(in).outcome, VoiceStepOutcome::Unfinished);  // still sealed
  finish_row();
  // The sink is set up after the first run, so the first matching line it finds comes from the run
  // that names the row.
  velto_base::logging::CaptureSink log;
  const auto report = run_voice_step(in);
  EXPECT_EQ(report.outcome, VoiceStepOutcome::Named);
  EXPECT_EQ(report.pieces, 1u);
  ASSERT_EQ(report.decisions.size(), 1u);
  EXPECT_EQ(report.decisions[0].kind, VoiceDecisionKind::Strong);
  EXPECT_EQ(fx.db().list_utterances(kMeetingId)->back().attribution, Attribution::attributed("sys-0"));
  EXPECT_EQ(log.find("the voice step read the Unknown speaker rows")[0].field("outcome"), "named");
  const auto lines = parse_speaker_moves([&] {
    std::ifstream f(fx.folder() / kMoveLogFile);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }());
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->lines.size(), 1u);
  EXPECT_EQ(lines->lines[0].by, MoveBy::VoiceStrong);
  EXPECT_EQ(lines->lines[0].from, "Unknown speaker");
}

TEST_F(VoiceStepRun, AMeetingThatStartsMeanwhileLeavesEveryRowAsItWas) {
  finish_row();
  int asked = 0;
  // A dictation runs; while the step waits for it, a meeting starts.
  in.dictation_in_progress = [&] {
    // The callback goes on reporting a dictation, so the wait can end only through the meeting
    // slot, which is taken on the third question.
    if (++asked == 3) in.slots->meeting_slot = 1;
    return true;
  };
  EXPECT_EQ(run_voice_step(in).outcome, VoiceStepOutcome::MeetingStarted);
  EXPECT_TRUE(fx.db().list_utterances(kMeetingId)->back().attribution == Attribution::provisional(MeetingTrack::System));
  // The slot has to be free again, or the next run would stop for the meeting once more. The
  // loader then stays empty for both remaining runs, which shows that having no refined speakers
  // is settled before the models are asked for.
  in.slots->meeting_slot = 0;
  in.dictation_in_progress = nullptr;
  in.model_loader = nullptr;
  EXPECT_EQ(run_voice_step(in).outcome, VoiceStepOutcome::NoModels);
  in.refined.clear();
  EXPECT_EQ(run_voice_step(in).outcome, VoiceStepOutcome::NothingToName);
}

}  // namespace
}  // namespace velto_core::meeting::passes
