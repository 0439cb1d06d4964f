/*
 * Checks the stage from end to end, the merging of edit logs on hand-made ranges, and the fallback
 * when a pass throws. The fault is injected by swapping one function pointer in the default
 * passes, so the rest of the stage runs as usual.
 */
#include "velto_core/normalize/stage.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "velto_base/logging/log.hpp"
#include "velto_core/normalize/vocabulary.hpp"

namespace {

using namespace velto_core::normalize;
using stage::run_normalize_stage;

TEST(NormalizeStage, EmptyAndPlainTextPassUnchanged) {
  const NormalizeOptions options;
  // The samples cover empty input, multi-byte letters, a tab and repeated spaces, all of which
  // must come through byte for byte.
  for (const char* text : {"", "Nothing to see here.", "ünïcode  text\twith   spaces"}) {
    const auto out = run_normalize_stage(text, options);
    EXPECT_EQ(out.text, text);
    EXPECT_TRUE(out.edits.empty());
    EXPECT_EQ(out.edit_count, 0u);
    EXPECT_EQ(out.skipped, 0u);
    EXPECT_FALSE(out.degraded);
  }
}

TEST(NormalizeStage, RunsThreePassesAndMergesTheirLogs) {
  NormalizeOptions options;
  // The entry with an empty spoken form is refused; its count is copied into the options by hand
  // and comes out as the single skip expected below.
  options.vocabulary = vocabulary::build_lookup({{"acme", "Acme Corp"}, {"the count", "fifteen"}, {"", "x"}});
  options.vocabulary_skipped = options.vocabulary.refused;
  options.snippets = vocabulary::build_lookup({{"sign off", "Best regards, Ann"}});
  // The vocabulary pass gives "fifteen at Acme Corp is twenty three sign off", the spoken-form
  // pass "15 at Acme Corp is 23 sign off", and the snippet pass replaces the ending. That makes 2,
  // 2 and 1 edits.
  const std::string input = "the count at acme is twenty three sign off";
  const auto out = run_normalize_stage(input, options);
  EXPECT_EQ(out.text, "15 at Acme Corp is 23 Best regards, Ann");
  // The vocabulary edit that the spoken-form pass rewrote is dropped but still counted.
  EXPECT_EQ(out.edit_count, 5u);
  ASSERT_EQ(out.edits.size(), 4u);
  EXPECT_EQ(out.skipped, 1u);
  std::size_t previous = 0;
  for (const auto& e : out.edits) {
    EXPECT_GE(e.output_range.start, previous);
    previous = e.output_range.start;
    // Proves the shifts: "Acme Corp" starts at 11 after the vocabulary pass and at 6 once
    // "fifteen" has shrunk to "15".
    EXPECT_EQ(out.text.substr(e.output_range.start, e.output_range.length()), e.written) << e.rule_id;
  }
  EXPECT_EQ(out.edits[0].rule_id, "cardinal.non_idiom_value");
  // The surviving edit quotes the vocabulary pass's output, not the dictated "the count".
  EXPECT_EQ(out.edits[0].spoken, "fifteen");
  EXPECT_EQ(out.edits[1].rule_id, "vocabulary.user_term");
  EXPECT_EQ(out.edits[2].rule_id, "cardinal.multiword");
  EXPECT_EQ(out.edits[3].rule_id, "snippet.expansion");
}

TEST(NormalizeStage, MergeShiftsOnlyEditsAfterALongerLaterEdit) {
  const auto make = [](ByteRange source, ByteRange output, std::string written) {
    NormalizeEdit e;
    e.written = std::move(written);
    e.source_range = source;
    e.output_range = output;
    return e;
  };
  // Intermediate text "x aa BBB": the later pass turns "aa" (2..4) into "aaaa".
  const std::vector<NormalizeEdit> earlier = {make({0, 1}, {0, 1}, "x"), make({0, 1}, {2, 3}, "a"),
                                              make({3, 5}, {5, 8}, "BBB")};
  const std::vector<NormalizeEdit> later = {make({2, 4}, {2, 6}, "aaaa")};
  const auto merged = stage::merge_edit_logs(earlier, later);
  ASSERT_EQ(merged.size(), 3u);  // the earlier edit inside 2..4 was rewritten
  EXPECT_EQ(merged[0].written, "x");
  EXPECT_EQ(merged[0].output_range, (ByteRange{0, 1}));  // before the longer edit: not shifted
  EXPECT_EQ(merged[1].written, "aaaa");
  EXPECT_EQ(merged[2].output_range, (ByteRange{7, 10}));  // after it: shifted by 2
  // Merging moves output ranges only, so the source range stays as it was made.
  EXPECT_EQ(merged[2].source_range, (ByteRange{3, 5}));
}

// Has the signature of the spoken-form pass so that it can stand in for it.
PassResult faulty_pass(std::string_view, const NormalizeOptions&) { throw std::logic_error("injected"); }

TEST(NormalizeStage, AFaultInAPassDegradesAndLogsOnce) {
  // Created before the stage runs so that it is in place when the error is logged.
  velto_base::logging::CaptureSink sink;
  auto passes = stage::default_passes();
  passes.spoken_forms = faulty_pass;
  const auto out = stage::run_normalize_stage_with("twenty three", NormalizeOptions{}, passes);
  EXPECT_TRUE(out.degraded);
  // The vocabulary pass had already finished when the fault struck; the text returned is still the
  // stage's own input.
  EXPECT_EQ(out.text, "twenty three");
  EXPECT_TRUE(out.edits.empty());
  EXPECT_EQ(out.edit_count, 0u);
  EXPECT_EQ(out.skipped, 0u);
  std::size_t errors = 0;
  for (const auto& e : sink.events()) {
    // Errors from any target are counted, so an extra one logged elsewhere during the run would
    // also fail the test.
    if (e.level == velto_base::logging::Level::Error) {
      ++errors;
      EXPECT_EQ(e.target, "velto_core::normalize");
    }
  }
  EXPECT_EQ(errors, 1u);
}

TEST(NormalizeStage, DictationOfMixedForms) {
  const auto out = run_normalize_stage(
      "Send twelve hundred dollars and fifty cents to account five five five one two three four by quarter past "
      "three pm, page two of the nineteen eighty four report says fifty percent.",
      NormalizeOptions{});
  EXPECT_EQ(out.text,
            "Send $1,200.50 to account 555-1234 by 3:15 PM, page 2 of the 1984 report says 50%.");
  // One edit for each written form: the amount, account number, time, page, year and percentage.
  // Dollars and cents share a single edit.
  EXPECT_EQ(out.edits.size(), 6u);
}

}  // namespace
