// How revisions rewrite the timeline: cuts, speaker spans and repairs, with their refusals.
#include "velto_core/meeting/passes/revisions.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace velto_core::meeting::passes {
namespace {

using store::Attribution;
using store::CutBy;
using store::RevisionKind;

// Gives an automatic attribution, equal text and raw text, and 16 samples per host millisecond, so
// 16000 samples span 1000 ms.
Utterance utt(std::uint64_t seq, std::uint64_t start, std::uint64_t end, std::string text, MeetingTrack track = MeetingTrack::System) {
  Utterance u;
  u.id = {"m", seq};
  u.track = track;
  u.attribution = Attribution::attributed("sys-1");
  u.text = u.raw_text = std::move(text);
  u.samples = {start, end};
  u.host_ms = {start / 16, end / 16};
  u.slots = store::slots_of(u.samples);
  return u;
}

UtteranceBatch batch_of(std::vector<Utterance> us) {
  UtteranceBatch b;
  b.meeting_id = "m";
  // Fresh seqs start at 100, so in the assertions 100 and up mark pieces that were split off.
  b.next_seq = std::make_shared<std::atomic<std::uint64_t>>(100);
  b.utterances = std::move(us);
  for (const auto& u : b.utterances) b.base_revisions[u.id.seq] = u.revision;
  return b;
}

// The track matches the default of utt, which the lookup needs; meeting_id stays empty so the
// rewrite has to fill it in from the batch.
Revision rev(std::uint64_t seq, RevisionKind kind) {
  Revision r;
  r.track = MeetingTrack::System;
  r.seq = seq;
  r.kind = std::move(kind);
  return r;
}

// Each refused case breaks one rule; the last two rows must go through. The é takes bytes 3 and 4,
// so offset 4 splits it and 5 falls just after. One cut makes pieces 0 and 1, so keep 2 is past
// the end.
TEST(Revisions, CutsThatBreakARuleChangeNothing) {
  const std::string text = "caf\xc3\xa9 au lait";  // "café au lait", é is two bytes
  struct Case {
    const char* name;
    std::vector<std::uint64_t> cuts;
    std::uint64_t keep;
    CutBy by;
    bool human;
    bool applies;
  } cases[] = {
      {"three offsets", {1, 2, 3}, 0, CutBy::Person, false, false},
      {"out of order", {6, 2}, 0, CutBy::Person, false, false},
      {"at zero", {0}, 0, CutBy::Person, false, false},
      {"at the length", {text.size()}, 0, CutBy::Person, false, false},
      {"inside a character", {4}, 0, CutBy::Person, false, false},
      {"keep past the pieces", {5}, 2, CutBy::Person, false, false},
      {"continuity on a person's correction", {5}, 0, CutBy::Continuity, true, false},
      {"a person on a person's correction", {5}, 0, CutBy::Person, true, true},
      {"two cuts", {5, 8}, 1, CutBy::Turn, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto u = utt(1, 0, 16000, text);
    if (c.human) u.attribution = Attribution::corrected("sys-2", true);
    auto b = batch_of({u});
    const auto report = apply_revision_parts(b, rev(1, RevisionKind::cut(c.cuts, c.keep, c.by)), {});
    EXPECT_EQ(!report.changed.empty(), c.applies);
    // A cut of n offsets leaves n + 1 utterances but touches one source, so it appends a single
    // revision.
    EXPECT_EQ(b.utterances.size(), c.applies ? c.cuts.size() + 1 : 1);
    EXPECT_EQ(b.revisions.size(), c.applies ? 1u : 0u);
  }
}

// The second cut follows 8 of 13 characters: 12000 * 8 / 13 = 7384.6, so the middle piece covers
// 3693 to 7385. `before` counts bytes in the old text and `after` in the piece's own text, hence 8
// to 13 against 0 to 5.
TEST(Revisions, ACutKeepsTheChosenPieceAndRecordsWhereEachCameFrom) {
  auto b = batch_of({utt(1, 0, 12000, "one two three")});
  const auto report = apply_revision_parts(b, rev(1, RevisionKind::cut({4, 8}, 1, CutBy::Person)), {});
  ASSERT_EQ(b.utterances.size(), 3u);
  EXPECT_EQ(b.utterances[0].text, "one ");
  EXPECT_EQ(b.utterances[0].id.seq, 100u);
  EXPECT_EQ(b.utterances[1].text, "two ");
  EXPECT_EQ(b.utterances[1].id.seq, 1u);  // keep 1
  EXPECT_EQ(b.utterances[2].id.seq, 101u);
  // 4 of 13 characters: sample 12000 * 4 / 13 rounded up.
  EXPECT_EQ(b.utterances[0].samples, (Range{0, 3693}));
  EXPECT_EQ(b.utterances[2].samples.end, 12000u);
  EXPECT_EQ(report.changed.size(), 3u);
  ASSERT_EQ(b.revisions.size(), 1u);
  EXPECT_EQ(b.revisions[0].meeting_id, "m");
  EXPECT_EQ(b.revisions[0].revision, 1u);
  ASSERT_EQ(b.revisions[0].parts.size(), 3u);
  EXPECT_EQ(b.revisions[0].parts[2].before, (Range{8, 13}));
  EXPECT_EQ(b.revisions[0].parts[2].after, (Range{0, 5}));
}

// Exactly half, 5000 of 10000, leaves the old speaker; one more sample moves the utterance to
// sys-4.
TEST(Revisions, ASpeakerSpanTakesWhatItCoversMoreThanHalfOf) {
  for (const auto& [end, taken] : std::vector<std::pair<std::uint64_t, bool>>{{5000, false}, {5001, true}}) {
    auto b = batch_of({utt(1, 0, 10000, "hello there")});
    const auto report = apply_revision_parts(b, rev(1, RevisionKind::speaker_span({0, end}, "sys-4", false)), {});
    EXPECT_EQ(!report.changed.empty(), taken) << end;
    EXPECT_EQ(b.utterances[0].attribution, taken ? Attribution::attributed("sys-4") : Attribution::attributed("sys-1"));
  }
  // Row-only: the one utterance named, even when others are covered whole.
  auto b = batch_of({utt(1, 0, 1000, "a"), utt(2, 1000, 2000, "b")});
  // Utterance 1 is covered whole too, but the revision names seq 2, so it keeps its speaker.
  apply_revision_parts(b, rev(2, RevisionKind::speaker_span({0, 2000}, "sys-4", false, true)), {});
  EXPECT_EQ(b.utterances[0].attribution, Attribution::attributed("sys-1"));
  EXPECT_EQ(b.utterances[1].attribution, Attribution::attributed("sys-4"));
  EXPECT_EQ(b.utterances[1].revision, 1u);
}

// The range takes in half of each utterance. The corrected second one refuses the repair as a
// whole, so the first, with its automatic attribution, must stay unchanged too.
TEST(Revisions, ARepairNeverRewritesAPersonsCorrection) {
  auto corrected = utt(2, 1000, 2000, "mine");
  corrected.attribution = Attribution::corrected("sys-0", true);
  auto b = batch_of({utt(1, 0, 1000, "a"), corrected});
  const auto before = b.utterances;
  const auto report = apply_revision_parts(b, rev(1, RevisionKind::repair({500, 1500}, "new", "new", {}, {})), {});
  EXPECT_TRUE(report.changed.empty());
  EXPECT_EQ(b.utterances, before);
  EXPECT_TRUE(b.revisions.empty());
}

// The second cut is measured on what the first leaves: 10000 of 28000 samples into "delta echo
// foxtrot golf hote" is character 10. The last space before that puts the cut after "delta ", so
// the tail's text starts at "echo" while its samples start at 30000.
TEST(Revisions, ARepairInsideOneUtteranceLeavesHeadRepairAndTail) {
  // 48 characters over 48000 samples: a thousand samples a character.
  const std::string text = "alpha bravo charlie delta echo foxtrot golf hote";
  ASSERT_EQ(text.size(), 48u);
  auto b = batch_of({utt(1, 0, 48000, text)});
  const auto report = apply_revision_parts(b, rev(1, RevisionKind::repair({20000, 30000}, "FIXED", "fixed", {}, {})), {});
  ASSERT_EQ(b.utterances.size(), 3u);
  // The cut at character 20 falls on "delta"; it moves back to just after the space before it.
  EXPECT_EQ(b.utterances[0].text, "alpha bravo charlie ");
  EXPECT_EQ(b.utterances[0].id.seq, 1u);
  EXPECT_EQ(b.utterances[0].samples, (Range{0, 20000}));
  EXPECT_EQ(b.utterances[1].text, "FIXED");
  EXPECT_EQ(b.utterances[1].raw_text, "fixed");
  EXPECT_EQ(b.utterances[1].id.seq, 100u);
  EXPECT_EQ(b.utterances[1].samples, (Range{20000, 30000}));
  EXPECT_EQ(b.utterances[2].id.seq, 101u);
  EXPECT_EQ(b.utterances[2].samples, (Range{30000, 48000}));
  EXPECT_EQ(b.utterances[2].text.back(), 'e');
  // The head and the tail moved and are the system's attributions: the refine settles them.
  EXPECT_EQ(report.moved_attributed.size(), 3u);
  ASSERT_EQ(b.revisions.size(), 1u);
  EXPECT_EQ(b.revisions[0].parts.size(), 3u);
}

// The range ends where utterance 4 starts and is half-open, so that one is left alone. The other
// three are covered whole and not split; the first takes the text and the others are folded in.
TEST(Revisions, ARepairOverThreeUtterancesLeavesOne) {
  auto b = batch_of({utt(1, 0, 1000, "a"), utt(2, 1000, 2000, "b"), utt(3, 2000, 3000, "c"), utt(4, 3000, 4000, "d")});
  apply_revision_parts(b, rev(1, RevisionKind::repair({0, 3000}, "abc", "abc", {}, {})), {});
  ASSERT_EQ(b.utterances.size(), 2u);
  EXPECT_EQ(b.utterances[0].id.seq, 1u);
  EXPECT_EQ(b.utterances[0].text, "abc");
  EXPECT_EQ(b.utterances[0].samples, (Range{0, 3000}));
  EXPECT_EQ(b.utterances[1].id.seq, 4u);
  // The anchor's revision first, then those of the two merged utterances, naming the survivor.
  ASSERT_EQ(b.revisions.size(), 3u);
  EXPECT_EQ(b.revisions[1].seq, 2u);
  ASSERT_EQ(b.revisions[1].parts.size(), 1u);
  EXPECT_EQ(b.revisions[1].parts[0].id.seq, 1u);
  EXPECT_EQ(b.revisions[1].parts[0].after, (Range{0, 3}));
}

// The correction at 2000 to 3000 splits the decode range in two, and both pieces overlap the first
// stretch. Moving the stretch to 3000 to 3500 drops the piece that ends at 2000.
TEST(Revisions, RepairPiecesAndCoverage) {
  auto corrected = utt(2, 2000, 3000, "mine");
  corrected.attribution = Attribution::corrected("sys-0", true);
  auto b = batch_of({utt(1, 0, 2000, "a"), corrected, utt(3, 3000, 5000, "c")});
  RepairSpan span{MeetingTrack::System, {}, {1000, 4000}, {0, 5000}};
  EXPECT_EQ(repair_span_pieces(span, b), (std::vector<Range>{{0, 2000}, {3000, 5000}}));
  span.stretch = {3000, 3500};
  EXPECT_EQ(repair_span_pieces(span, b), (std::vector<Range>{{3000, 5000}}));

  // The hole of 100 samples leaves 900 of 1000, which is Part; without it the same repair covers
  // the range.
  Revision r = rev(1, RevisionKind::repair({1000, 2000}, "x", "x", {}, {{1500, 1600}}));
  EXPECT_EQ(repair_coverage(MeetingTrack::System, {1000, 2000}, {r}), RepairCoverage::Part);
  r.kind.unrecoverable.clear();
  EXPECT_EQ(repair_coverage(MeetingTrack::System, {1000, 2000}, {r}), RepairCoverage::Whole);
  EXPECT_EQ(repair_coverage(MeetingTrack::Microphone, {1000, 2000}, {r}), RepairCoverage::None);
  EXPECT_EQ(repair_coverage(MeetingTrack::System, {5000, 6000}, {r}), RepairCoverage::None);
}

}  // namespace
}  // namespace velto_core::meeting::passes
