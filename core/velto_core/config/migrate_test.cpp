#include "velto_core/config/migrate.hpp"

#include <gtest/gtest.h>

#include "velto_core/config/migrate_test_support.hpp"

namespace {

namespace mig = velto_core::config::migrate;
using nlohmann::json;
using Names = std::vector<std::string>;
using velto_core::config::migrate_tests::current_document;
using velto_core::config::migrate_tests::migrated;

TEST(Migrate, RefusesRootAndVersion) {
  using Kind = mig::ConfigMigrationError::Kind;
  struct Case {
    json value;
    Kind kind;
  } cases[] = {
      {json::array(), Kind::RootNotObject},
      {"config", Kind::RootNotObject},
      {{{"version", -1}}, Kind::InvalidVersion},
      {{{"version", "27"}}, Kind::InvalidVersion},
      {{{"version", 27.0}}, Kind::InvalidVersion},
      {{{"version", nullptr}}, Kind::InvalidVersion},
      {{{"version", 29}}, Kind::VersionTooNew},
  };
  for (auto& c : cases) {
    auto r = mig::migrate_config(c.value);
    ASSERT_FALSE(r) << c.value.dump();
    EXPECT_EQ(r.error().kind, c.kind) << c.value.dump();
    if (c.kind == Kind::InvalidVersion) {
      EXPECT_EQ(r.error().invalid_version, c.value["version"]);
    }
  }
  EXPECT_EQ(mig::migrate_config(json{{"version", 29}}).error().found_version, 29u);
}

TEST(Migrate, EmptyObjectRunsEveryStep) {
  auto m = migrated(json::object());
  EXPECT_TRUE(m.missing_fields.empty());
  EXPECT_TRUE(m.malformed_fields.empty());
  json expected = current_document();
  expected["cleanup_mode"] = "off";  // derived from the absent legacy key
  EXPECT_EQ(m.config, expected);
}

TEST(Migrate, VersionOnlyBackfillsEverything) {
  auto m = migrated(json{{"version", 28}});
  Names all;
  for (const auto& [key, value] : mig::current_field_defaults()) all.push_back(key);
  EXPECT_EQ(m.missing_fields, all);
  EXPECT_EQ(m.config, current_document());
  EXPECT_EQ(m.config["cleanup_mode"], "local");
}

TEST(Migrate, Steps) {
  struct Case {
    std::string_view what;
    json input;
    std::vector<std::pair<std::string, json>> expect;  // null json::value_t::discarded = key absent
    Names malformed;
  };
  const json absent = json(json::value_t::discarded);
  const Case cases[] = {
      {"v9 cloud", {{"version", 9}, {"cloud_cleanup_enabled", true}},
       {{"cleanup_mode", "cloud"}, {"cloud_cleanup_enabled", true}}, {}},
      {"v9 text", {{"version", 9}, {"cloud_cleanup_enabled", "yes"}}, {{"cleanup_mode", "off"}},
       {"cloud_cleanup_enabled"}},
      {"v9 keeps mode", {{"version", 9}, {"cloud_cleanup_enabled", true}, {"cleanup_mode", "local"}},
       {{"cleanup_mode", "local"}}, {}},
      {"v7 renames model", {{"version", 7}, {"asr_model", "parakeet-tdt-0.6b-v3-int8"}},
       {{"asr_model", "parakeet-tdt-0.6b-v3-int8-prs"}, {"dictation_model", {{"picked", "parakeet-tdt-0.6b-v3-int8-prs"}}}},
       {}},
      {"v8 keeps model", {{"version", 8}, {"asr_model", "parakeet-tdt-0.6b-v3-int8"}},
       {{"dictation_model", {{"picked", "parakeet-tdt-0.6b-v3-int8"}}}}, {}},
      {"v27 null model", {{"version", 27}, {"asr_model", nullptr}}, {{"dictation_model", "follows_release"}}, {}},
      {"v27 empty model", {{"version", 27}, {"asr_model", ""}}, {{"dictation_model", {{"picked", ""}}}}, {}},
      {"v27 keeps choice", {{"version", 27}, {"asr_model", "x"}, {"dictation_model", "follows_release"}},
       {{"dictation_model", "follows_release"}}, {}},
      {"v23 device keys", {{"version", 23}, {"input_device_id", "id"}, {"input_device_name", "Mic"}},
       {{"input_device_id", absent},
        {"input_device_name", absent},
        {"input_device_order", json::array({{{"kind", "system_default"}}})}},
       {}},
      {"v0 home_stats text", {{"home_stats_visible", "no"}}, {{"home_stats_visible", true}}, {"home_stats_visible"}},
      {"v10 input_profile", {{"version", 10}, {"input_profile", "standard"}}, {{"input_profile", absent}}, {}},
      {"v0 retired keys", json::object(),
       {{"input_profile", absent}, {"segmentation_enabled", absent}, {"local_cleanup_model_id", absent},
        {"meeting_custom_prompt", absent}, {"meeting_output_device_id", absent}},
       {}},
  };
  for (const auto& c : cases) {
    auto m = migrated(c.input);
    for (const auto& [key, value] : c.expect) {
      if (value.is_discarded()) {
        EXPECT_FALSE(m.config.contains(key)) << c.what << ": " << key;
      } else {
        EXPECT_EQ(m.config.value(key, json()), value) << c.what << ": " << key;
      }
    }
    EXPECT_EQ(m.malformed_fields, c.malformed) << c.what;
    EXPECT_EQ(m.config["version"], 28) << c.what;
  }
}

}  // namespace
