/*
 * Builds options from small settings lists, checks the refusal counts and the fixed defaults, and
 * then runs the whole stage once to show both lookups at work on one sentence.
 */
#include "velto_core/normalize/options.hpp"

#include <gtest/gtest.h>

#include "velto_core/normalize/stage.hpp"

namespace {

using namespace velto_core;

TEST(NormalizeOptions, BuiltFromTheSettingsLists) {
  config::AppConfig settings;
  // Only the first entry is usable. The punctuation-only phrase and the empty replacement are the
  // two refusals expected below.
  settings.vocabulary = {{"kube cuddle", "kubectl"}, {"!!", "bang"}, {"acme", ""}};
  // The empty trigger is the one refused snippet.
  settings.snippets = {{"my sig", "Best, Ann"}, {"", "nothing"}};
  const auto options = normalize::normalize_options_from_settings(settings);
  EXPECT_EQ(options.vocabulary_skipped, 2u);
  EXPECT_EQ(options.snippets_skipped, 1u);
  EXPECT_EQ(options.grouping_threshold, 10000u);
  EXPECT_EQ(options.digit_group_separator, U'-');
  EXPECT_EQ(options.thousands_separator, U',');
  EXPECT_FALSE(options.percent_space);
  EXPECT_TRUE(options.decimal_leading_zero);
  EXPECT_FALSE(options.pad_hour_12h);
  EXPECT_TRUE(options.pad_hour_24h);
  EXPECT_TRUE(options.uppercase_meridiem);
  EXPECT_FALSE(options.email_without_cue);
  EXPECT_FALSE(options.measure_units_as_words);
  const auto out = normalize::stage::run_normalize_stage("run kube cuddle twice my sig", options);
  EXPECT_EQ(out.text, "run kubectl twice Best, Ann");
  EXPECT_EQ(out.skipped, 3u);  // the refused entries surface in the stage's skip count
}

}  // namespace
