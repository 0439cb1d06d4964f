/*
 * Checks the tail and the exact note for pairs of held and final texts, covering clean
 * continuation, divergence and repetition, then checks white space collapsing separately. The
 * notes are compared word for word, so a change to their wording must be made here as well.
 */
#include "velto_core/meeting/feed/finalize_check.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting::asr_feed {
namespace {

TEST(FinalizeCheck, TakesOnlyWhatTheFeedDidNotHoldAndSaysWhyWhenTheTextsDisagree) {
  const std::string did_not_begin = "finalize_stream did not begin with the 11 characters this feed already held; kept the longest common prefix";
  const std::string disagreed =
      "finalize_stream disagreed with the 9 characters this feed already held and its remainder repeats the transcript; the tail "
      "was dropped rather than duplicated";
  struct Case {
    std::string held, final_text, tail;
    std::optional<std::string> note;
  };
  // In "the cat sat" against "the dog sat" the common prefix is "the ", and "dog sat" is not in
  // the held text, so it is kept. With "a  b c" the match stops at the second space, leaving "x b
  // c".
  const Case cases[] = {
      {"hello", "hello world", " world", std::nullopt},
      {" hello", "hello world", " world", std::nullopt},
      {"hello there", "hello world", "world", did_not_begin},
      {"the cat sat", "the dog sat", "dog sat", did_not_begin},
      {"a  b c", "a x b c", "x b c",
       "finalize_stream did not begin with the 6 characters this feed already held; kept the longest common prefix"},
      {"go on now", "go  on", "", disagreed},
      {"", "anything at all", "anything at all", std::nullopt},
      {"   ", "x", "x", std::nullopt},
      // Characters, not bytes: "é" is two bytes and one character.
      {"café au", "café ole", "ole",
       "finalize_stream did not begin with the 7 characters this feed already held; kept the longest common prefix"},
      // A final text that is a prefix of what the feed holds adds nothing.
      {"hello world", "hello", "",
       "finalize_stream disagreed with the 11 characters this feed already held and its remainder repeats the transcript; the "
       "tail was dropped rather than duplicated"},
  };
  for (const auto& c : cases) {
    // A failure names the pair of texts, since the cases share one loop.
    SCOPED_TRACE(c.held + " | " + c.final_text);
    const auto got = check_finalize_stream(c.held, c.final_text);
    EXPECT_EQ(got.tail, c.tail);
    EXPECT_EQ(got.note, c.note);
  }
}

TEST(FinalizeCheck, CollapsesUnicodeWhiteSpace) {
  // The no-break space and the em space separate words just as tabs and newlines do.
  EXPECT_EQ(collapse_whitespace("  a \t b\u00a0\u2003c\n"), "a b c");
  EXPECT_EQ(collapse_whitespace(" \n "), "");
}

}  // namespace
}  // namespace velto_core::meeting::asr_feed
