/*
 * Checks the upgrade through migrate_config alone: which inputs it refuses, what an empty object
 * and a bare current version turn into, and what chosen steps do to single members. Whole
 * documents are compared with current_document, single members through has_members and
 * lacks_members. The current version is written out as 28, and 29 as the first one too new, so
 * raising the schema version means changing these literals too.
 */
#include "velto_core/config/migrate.hpp"

#include <gtest/gtest.h>

#include "velto_core/config/migrate_test_support.hpp"
#include "velto_core/config/tree_checks_test_support.hpp"

namespace {

namespace mig = velto_core::config::migrate;
using nlohmann::json;
using Names = std::vector<std::string>;
using velto_core::config::migrate_tests::current_document;
using velto_core::config::migrate_tests::has_members;
using velto_core::config::migrate_tests::lacks_members;
using velto_core::config::migrate_tests::migrated;
using velto_core::config::migrate_tests::names;
using velto_core::config::migrate_tests::same_tree;
using velto_core::config::migrate_tests::tree;

// The version rows cover a negative number, text, a float and null. 27.0 is refused although its
// value is whole, because the parser stores it as a float.
TEST(Migrate, RefusesRootAndVersion) {
  using Kind = mig::ConfigMigrationError::Kind;
  struct Case {
    std::string_view value;
    Kind kind;
  } cases[] = {
      {"[]", Kind::RootNotObject},
      {R"("config")", Kind::RootNotObject},
      {R"({"version": -1})", Kind::InvalidVersion},
      {R"({"version": "27"})", Kind::InvalidVersion},
      {R"({"version": 27.0})", Kind::InvalidVersion},
      {R"({"version": null})", Kind::InvalidVersion},
      {R"({"version": 29})", Kind::VersionTooNew},
  };
  for (auto& c : cases) {
    // Kept const and passed by copy, so the original version value is still there to compare with
    // the one in the error.
    const json value = tree(c.value);
    auto r = mig::migrate_config(value);
    ASSERT_FALSE(r) << c.value;
    EXPECT_EQ(r.error().kind, c.kind) << c.value;
    if (c.kind == Kind::InvalidVersion) {
      EXPECT_PRED_FORMAT2(same_tree, r.error().invalid_version, value["version"]);
    }
  }
  EXPECT_EQ(mig::migrate_config(tree(R"({"version": 29})")).error().found_version, 29u);
}

// No version means version 0, so all steps run. An empty missing_fields shows that the steps
// between them insert every current member; a new member that no step adds would turn up there and
// fail the test.
TEST(Migrate, EmptyObjectRunsEveryStep) {
  auto m = migrated(json::object());
  EXPECT_TRUE(m.missing_fields.empty());
  EXPECT_TRUE(m.malformed_fields.empty());
  json expected = current_document();
  expected["cleanup_mode"] = "off";  // derived from the absent legacy key
  EXPECT_PRED_FORMAT2(same_tree, m.config, expected);
}

// At version 28 no step runs, so every member has to come from the backfill and be reported in
// defaults order.
TEST(Migrate, VersionOnlyBackfillsEverything) {
  auto m = migrated(tree(R"({"version": 28})"));
  Names all;
  for (const auto& [key, value] : mig::current_field_defaults()) all.push_back(key);
  EXPECT_EQ(m.missing_fields, all);
  EXPECT_PRED_FORMAT2(same_tree, m.config, current_document());
  // The counterpart of the empty object, which ends with "off": that value comes from step 9,
  // while a document that skips the step gets the plain default "local".
  EXPECT_TRUE(has_members(m.config, R"({"cleanup_mode": "local"})"));
}

TEST(Migrate, Steps) {
  // The input document, the members expected after the upgrade, the names of those it must have
  // dropped, and the names of those it reports as unreadable, in order.
  struct Case {
    std::string_view what;
    std::string_view input;
    std::string_view expect;
    std::string_view absent;
    std::string_view malformed;
  };
  // Each row starts at the version whose step it aims at, and the later steps run as well. The v7
  // row therefore shows two effects: step 7 renames the model, then step 27 wraps the new name as
  // the picked choice. The v8 row skips the rename and wraps the old name. In the home_stats row
  // the text "no" survives the steps, since add leaves present members alone, and the repair then
  // replaces it with true.
  const Case cases[] = {
      {"v9 cloud", R"({"version": 9, "cloud_cleanup_enabled": true})",
       R"({"cleanup_mode": "cloud", "cloud_cleanup_enabled": true})", "", ""},
      {"v9 text", R"({"version": 9, "cloud_cleanup_enabled": "yes"})", R"({"cleanup_mode": "off"})", "",
       "cloud_cleanup_enabled"},
      {"v9 keeps mode", R"({"version": 9, "cloud_cleanup_enabled": true, "cleanup_mode": "local"})",
       R"({"cleanup_mode": "local"})", "", ""},
      {"v7 renames model", R"({"version": 7, "asr_model": "parakeet-tdt-0.6b-v3-int8"})",
       R"({"asr_model": "parakeet-tdt-0.6b-v3-int8-prs",
           "dictation_model": {"picked": "parakeet-tdt-0.6b-v3-int8-prs"}})",
       "", ""},
      {"v8 keeps model", R"({"version": 8, "asr_model": "parakeet-tdt-0.6b-v3-int8"})",
       R"({"dictation_model": {"picked": "parakeet-tdt-0.6b-v3-int8"}})", "", ""},
      {"v27 null model", R"({"version": 27, "asr_model": null})", R"({"dictation_model": "follows_release"})", "", ""},
      {"v27 empty model", R"({"version": 27, "asr_model": ""})", R"({"dictation_model": {"picked": ""}})", "", ""},
      {"v27 keeps choice", R"({"version": 27, "asr_model": "x", "dictation_model": "follows_release"})",
       R"({"dictation_model": "follows_release"})", "", ""},
      {"v23 device keys", R"({"version": 23, "input_device_id": "id", "input_device_name": "Mic"})",
       R"({"input_device_order": [{"kind": "system_default"}]})", "input_device_id input_device_name", ""},
      {"v0 home_stats text", R"({"home_stats_visible": "no"})", R"({"home_stats_visible": true})", "",
       "home_stats_visible"},
      {"v10 input_profile", R"({"version": 10, "input_profile": "standard"})", "{}", "input_profile", ""},
      {"v0 retired keys", "{}", "{}",
       "input_profile segmentation_enabled local_cleanup_model_id meeting_custom_prompt meeting_output_device_id", ""},
  };
  for (const auto& c : cases) {
    auto m = migrated(tree(c.input));
    EXPECT_TRUE(has_members(m.config, c.expect)) << c.what;
    EXPECT_TRUE(lacks_members(m.config, names(c.absent))) << c.what;
    // Compares the whole list, so an unexpected extra name fails too, and a row with no names
    // demands an empty report.
    EXPECT_EQ(m.malformed_fields, names(c.malformed)) << c.what;
    EXPECT_TRUE(has_members(m.config, R"({"version": 28})")) << c.what;
  }
}

}  // namespace
