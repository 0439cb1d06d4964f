// Seams: words, sentences and acknowledgements cut at a chunk boundary go to their speaker.
#include "velto_core/meeting/passes/seams.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace velto_core::meeting::passes {
namespace {

using store::Attribution;

// An empty label gives a provisional system utterance. The raw text defaults to the text, and
// without a space at its edge the seam counts as inside a word, which is why the sentence tests
// pass a raw text with a leading space.
Utterance utt(std::uint64_t seq, std::uint64_t start, std::uint64_t end, std::string text, std::string label, std::string raw = {}) {
  Utterance u;
  u.id = {"m", seq};
  u.track = MeetingTrack::System;
  u.attribution = label.empty() ? Attribution::provisional(MeetingTrack::System) : Attribution::attributed(std::move(label));
  // Must come before the text is moved from, or the default copy would be taken from a moved-from
  // string.
  u.raw_text = raw.empty() ? text : std::move(raw);
  u.text = std::move(text);
  u.samples = {start, end};
  u.host_ms = {start / 16, end / 16};
  u.slots = store::slots_of(u.samples);
  return u;
}

// The batch after the run, with what it counted and recorded; said() shows an utterance without a
// label as "?".
struct Outcome {
  store::UtteranceBatch batch;
  SeamCounts counts;
  MoveSnapshot snapshot;
  std::vector<std::pair<std::string, std::string>> said() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& u : batch.utterances) out.emplace_back(u.text, u.attribution.label() ? std::string(*u.attribution.label()) : "?");
    return out;
  }
};

// New pieces are numbered from 100, clear of the small numbers the tests use. The snapshot is
// taken before the run so that moves can be told from the starting labels. Without spans no
// speaker has any overlap, so the overlap check refuses nothing.
Outcome run(std::vector<Utterance> us, std::vector<SeamSpan> spans = {}) {
  Outcome o;
  o.batch.meeting_id = "m";
  o.batch.next_seq = std::make_shared<std::atomic<std::uint64_t>>(100);
  o.batch.utterances = std::move(us);
  o.snapshot = utterances_with_labels(o.batch);
  revision::AppliedRevisions pending;
  o.counts = run_all_seams(o.batch, pending, spans, {}, {}, o.snapshot);
  return o;
}

using Said = std::vector<std::pair<std::string, std::string>>;

// The first speaker's span runs on to 40000, past the seam at 32000, which is the evidence the
// word step needs. The raw text "day." has no leading space, so the seam lies inside a word.
TEST(Seams, AWordCutAtTheSeamGoesToItsSpeaker) {
  auto o = run({utt(1, 0, 32000, "we should ship it fri", "sys-1"), utt(2, 32000, 64000, "day. Next item", "sys-2", "day. next item")},
               {{0, 40000, 1}, {40000, 64000, 2}});
  EXPECT_EQ(o.counts.words_joined, 1u);
  EXPECT_EQ(o.said(), (Said{{"we should ship it fri", "sys-1"}, {"day.", "sys-1"}, {" Next item", "sys-2"}}));
  ASSERT_EQ(o.snapshot.moves.size(), 1u);
  EXPECT_EQ(o.snapshot.moves[0].by, MoveBy::Word);
  // Without a span of the first speaker there, nothing moves.
  auto none = run({utt(1, 0, 32000, "we should ship it fri", "sys-1"), utt(2, 32000, 64000, "day. Next item", "sys-2", "day. next item")});
  EXPECT_EQ(none.counts.words_joined, 0u);
}

// No spans are passed, so the wording alone decides. In the second case the lower-case "do" shows
// that t continues a sentence, and two words follow the mark in u, within the limit of four.
TEST(Seams, SentencesFollowTheirSpeaker) {
  // Rule A: the opening sentence of t finishes u's sentence.
  auto a = run({utt(1, 0, 32000, "I think we should", "sys-1"), utt(2, 32000, 80000, "move on. What about Friday?", "sys-2", " move on. What about Friday?")});
  EXPECT_EQ(a.said(), (Said{{"I think we should", "sys-1"}, {"move on.", "sys-1"}, {" What about Friday?", "sys-2"}}));
  EXPECT_EQ(a.counts.sentences_joined, 1u);
  // Rule B: u's closing words open t's sentence.
  auto b = run({utt(1, 0, 32000, "That's fine. so what", "sys-1"), utt(2, 32000, 64000, "do we do next", "sys-2", " do we do next")});
  EXPECT_EQ(b.said(), (Said{{"That's fine.", "sys-1"}, {" so what", "sys-2"}, {"do we do next", "sys-2"}}));
  // Different epochs, or a gap of one sample: never a seam.
  auto gap = run({utt(1, 0, 32000, "I think we should", "sys-1"), utt(2, 32001, 80000, "move on. What about Friday?", "sys-2", " move on.")});
  EXPECT_EQ(gap.counts.sentences_joined, 0u);
  auto t = utt(2, 32000, 80000, "move on. What about Friday?", "sys-2", " move on.");
  t.epoch = 1;
  EXPECT_EQ(run({utt(1, 0, 32000, "I think we should", "sys-1"), t}).counts.sentences_joined, 0u);
}

// The unknown speaker's utterance is not named, so it becomes the middle between sys-1 and sys-2.
// "yeah," ends at byte 5, where the cut falls. In the second run "okay" is among the last ten
// words of the first utterance and counts as well.
TEST(Seams, AnAcknowledgementCutsTheTurn) {
  auto o = run({utt(1, 0, 32000, "let us start with the numbers", "sys-1"), utt(2, 32000, 64000, "yeah, sounds good", "sys-4294967295"),
                utt(3, 64000, 96000, "then the budget for March", "sys-2")});
  EXPECT_EQ(o.counts.turns_cut, 1u);
  EXPECT_EQ(o.said(), (Said{{"let us start with the numbers", "sys-1"}, {"yeah,", "sys-1"}, {" sounds good", "sys-2"},
                            {"then the budget for March", "sys-2"}}));
  // Two acknowledgements in the window: no group.
  auto two = run({utt(1, 0, 32000, "okay let us start", "sys-1"), utt(2, 32000, 64000, "yeah, sounds good", "sys-4294967295"),
                  utt(3, 64000, 96000, "then the budget", "sys-2")});
  EXPECT_EQ(two.counts.turns_cut, 0u);
}

}  // namespace
}  // namespace velto_core::meeting::passes
