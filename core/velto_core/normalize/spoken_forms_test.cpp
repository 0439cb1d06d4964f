// The spoken-form pass over tables of cases in testdata/normalize/spoken_forms.txt.
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "velto_core/normalize/render.hpp"
#include "velto_core/normalize/stage.hpp"

namespace {

using velto_core::normalize::NormalizeOptions;

// Each call starts from fresh defaults, so a setting from one section of the table never carries
// over into the next.
NormalizeOptions named_options(const std::string& name) {
  NormalizeOptions o;
  if (name == "measure_units_as_words") o.measure_units_as_words = true;
  else if (name == "email_without_cue") o.email_without_cue = true;
  else if (name == "no_thousands_separator") o.thousands_separator.reset();
  else if (name == "no_leading_zero") o.decimal_leading_zero = false;
  else if (name == "twelve_hour_style") {
    o.pad_hour_12h = true;
    o.pad_hour_24h = false;
    o.uppercase_meridiem = false;
  } else if (name == "space_separators") {
    o.digit_group_separator = U' ';
    o.thousands_separator = U' ';
    o.percent_space = true;
  } else {
    // A fatal assertion needs a function returning void, so an unknown name only records a failure
    // here and its cases still run, with default options.
    EXPECT_EQ(name, "default") << "unknown option set";
  }
  return o;
}

TEST(SpokenForms, Table) {
  const auto path = std::filesystem::path(VELTO_TEST_DATA_DIR) / "normalize" / "spoken_forms.txt";
  std::ifstream in(path);
  // Stops the test when the file can't be opened; otherwise the loop would read nothing and the
  // test would pass.
  ASSERT_TRUE(in) << path;
  // Cases before the first bracketed section run with these defaults.
  NormalizeOptions options;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      options = named_options(line.substr(1, line.size() - 2));
      continue;
    }
    // The first arrow and the last bar delimit a case, so the expected text may itself contain a
    // bar but the input can't contain a spaced arrow. For "two => 2 | id" the arrow is at 3 and
    // the bar at 8: the input is "two", the expected text is the one byte at 7, and the ids start
    // after the bar.
    const auto arrow = line.find(" => ");
    const auto bar = line.rfind(" |");
    ASSERT_TRUE(arrow != std::string::npos && bar != std::string::npos && bar > arrow) << "spoken_forms.txt:" << number;
    const std::string input = line.substr(0, arrow);
    const std::string expected = line.substr(arrow + 4, bar - arrow - 4);
    std::string expected_ids = line.substr(bar + 2);
    // Drops just one space, so a case that expects no edits can end right after the bar.
    if (!expected_ids.empty() && expected_ids[0] == ' ') expected_ids.erase(0, 1);
    const auto result = velto_core::normalize::render_spoken_forms(input, options);
    std::string ids;
    // The ids are joined in log order, so a case checks the sequence of the edits as well as which
    // rules fired.
    for (const auto& e : result.edits) {
      if (!ids.empty()) ids += ' ';
      ids += e.rule_id;
      // Every edit points at its written text in the output and its spoken text in the input.
      EXPECT_EQ(result.text.substr(e.output_range.start, e.output_range.length()), e.written);
      EXPECT_EQ(input.substr(e.source_range.start, e.source_range.length()), e.spoken);
    }
    EXPECT_EQ(result.text, expected) << "spoken_forms.txt:" << number << ": " << input;
    EXPECT_EQ(ids, expected_ids) << "spoken_forms.txt:" << number << ": " << input;
  }
}

}  // namespace

namespace {

TEST(SpokenForms, CandidatesWithoutAnEditAreCountedAsSkips) {
  const NormalizeOptions options;
  // An address already written, an ordinal before "percent" and a written form equal to the
  // spoken text all give no edit.
  EXPECT_EQ(velto_core::normalize::render_spoken_forms("visit example.com today", options).skipped, 1u);
  EXPECT_EQ(velto_core::normalize::render_spoken_forms("the third percent", options).skipped, 1u);
  const auto r = velto_core::normalize::render_spoken_forms("page one or fifteen", options);
  // Both numbers became edits, so no candidate is left to count as a skip.
  EXPECT_EQ(r.skipped, 0u);
  EXPECT_EQ(r.text, "page 1 or 15");
  ASSERT_EQ(r.edits.size(), 2u);
  EXPECT_EQ(r.edits[1].itn_written, std::nullopt);  // the entry alone also writes 15
}

}  // namespace

namespace {

// Whole dictations through the stage: a wrong value anywhere in a sentence fails.
TEST(SpokenForms, DictatedSentences) {
  const auto path = std::filesystem::path(VELTO_TEST_DATA_DIR) / "normalize" / "dictations.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  const NormalizeOptions options;
  std::string line;
  int number = 0;
  int cases = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    const auto arrow = line.find(" => ");
    ASSERT_NE(arrow, std::string::npos) << "dictations.txt:" << number;
    const std::string input = line.substr(0, arrow);
    // Unlike the table test, this runs all the passes and the merging of their logs.
    const auto out = velto_core::normalize::stage::run_normalize_stage(input, options);
    EXPECT_FALSE(out.degraded) << "dictations.txt:" << number;
    // Everything after the arrow is expected text, trailing spaces included, as these lines have
    // no column of rule ids.
    EXPECT_EQ(out.text, line.substr(arrow + 4)) << "dictations.txt:" << number;
    for (const auto& e : out.edits) {
      // Only output ranges are checked against the text: a source range refers to the input of the
      // pass that made the edit, which need not be the dictation itself.
      EXPECT_EQ(out.text.substr(e.output_range.start, e.output_range.length()), e.written) << "dictations.txt:" << number;
    }
    ++cases;
  }
  // A floor on the number of cases keeps a truncated or empty file from passing unnoticed.
  EXPECT_GE(cases, 100);
}

}  // namespace
