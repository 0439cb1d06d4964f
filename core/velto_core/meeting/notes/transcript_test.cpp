// Cleaning, labelling, numbering and filtering the transcript a notes pass shows the model.
#include "velto_core/meeting/notes/transcript.hpp"

#include <gtest/gtest.h>

#include "velto_core/meeting/notes/notes_test_support.hpp"

namespace velto_core::meeting::notes {
namespace {

using testing::said;

// Each text is built as a transcript of one utterance, so a dropped text shows up as an empty turn
// list. "uh-huh" survives because its hyphen breaks the run of "h" that makes a filler.
TEST(NotesTranscript, CleaningFillersStuttersAndAcknowledgements) {
  struct Case {
    const char* text;
    const char* cleaned;  // nullptr: the utterance is dropped
  } cases[] = {
      {"Um, so, uh, we should ship.", "so, we should ship."},
      {"I I I think", "I think"},
      {"the the, plan", "the, plan"},
      {"I, I think", "I think"},
      {"the. the", "the. the"},
      {"uh-huh", "uh-huh"},
      {"Mm-hmm.", nullptr},
      {"Hmmm", nullptr},
      {"Okay, thank you.", nullptr},
      {"Yeah, sure.", nullptr},
      {"...", nullptr},
      {"Okay, thanks, and the budget?", "Okay, thanks, and the budget?"},
      {"We ship,,", "We ship"},
  };
  for (const auto& c : cases) {
    const auto turns = build_notes_turns({said(1, "me", c.text)}, {}, "Me");
    if (!c.cleaned) {
      EXPECT_TRUE(turns.empty()) << c.text;
    } else {
      ASSERT_EQ(turns.size(), 1u) << c.text;
      EXPECT_EQ(turns[0].text, c.cleaned);
    }
  }
  EXPECT_EQ(trim_to_word_core("(\"well,\")").core, "well");
  EXPECT_EQ(trim_to_word_core("--").prefix, "--");
}

TEST(NotesTranscript, TurnsMergeAcrossDroppedUtterancesAndRenderNumbered) {
  // Utterance 2 is a bare acknowledgement, so 1 and 3 become one turn with seqs {1, 3}. The last
  // number does not fit 32 bits, so it adds nothing to the second turn.
  const std::vector<store::Utterance> us = {said(1, "me", "We start."),       said(2, "sys-4", "Okay."),
                                            said(3, "me", "Then we ship."),   said(4, "sys-4", "I'll send it."),
                                            said(5, "", "Who said that?"),    said(1ull << 33, "sys-4", "too far")};
  const auto index = build_notes_transcript(us, {}, "Me");
  ASSERT_EQ(index.turns.size(), 3u);
  EXPECT_EQ(index.turns[0], (NotesTurn{"Me", "We start. Then we ship.", {1, 3}, 1}));
  // The literals are split after the section sign because a hex escape would otherwise take the
  // digit that follows as part of itself.
  EXPECT_EQ(render_notes_lines(index.turns, true),
            (std::vector<std::string>{"\xc2\xa7" "1 Me: We start. Then we ship.", "\xc2\xa7" "2 Speaker 1: I'll send it.",
                                      "\xc2\xa7" "3 Unknown speaker: Who said that?"}));
  EXPECT_EQ(render_notes_lines(index.turns, false)[1], "Speaker 1: I'll send it.");
  EXPECT_EQ(index.speakers, (std::vector<std::string>{"Me", "Speaker 1", "Unknown speaker"}));
  EXPECT_TRUE(index.words.contains("ship"));
  EXPECT_EQ(index.window_texts(1, 1).size(), 2u);
  EXPECT_FALSE(index.line_text(0));
  EXPECT_FALSE(index.line_text(4));
}

TEST(NotesTranscript, ActionCuesMarkTheirNeighbours) {
  std::vector<NotesTurn> turns;
  // Turn 1 tests the curly apostrophe, turn 4 a cue inside a longer word, and turns 6 and 9 cues
  // that end at an apostrophe.
  const char* texts[] = {"I\xe2\x80\x99ll send it", "a", "b", "swill you go", "c", "I can't", "d", "e", "today's plan"};
  for (std::uint32_t i = 0; i < 9; ++i) turns.push_back({"x", texts[i], {i}, i + 1});
  std::vector<std::uint32_t> kept;
  for (const auto& t : filter_action_turns(turns)) kept.push_back(t.ordinal);
  // Cues in 1, 6 and 9 bring in 2, then 5 and 7, then 8. Turns 3 and 4 have no cue beside them and
  // drop out.
  EXPECT_EQ(kept, (std::vector<std::uint32_t>{1, 2, 5, 6, 7, 8, 9}));
}

}  // namespace
}  // namespace velto_core::meeting::notes
