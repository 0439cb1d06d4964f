#include "velto_core/config/migrate.hpp"

#include <gtest/gtest.h>

#include "velto_core/config/app_config.hpp"

namespace {

namespace mig = velto_core::config::migrate;
using nlohmann::json;
using Names = std::vector<std::string>;

mig::MigratedConfig migrated(json value) {
  auto r = mig::migrate_config(std::move(value));
  EXPECT_TRUE(r);
  return r ? std::move(*r) : mig::MigratedConfig{};
}

json current_document() {
  json doc = json::object();
  for (auto& [key, value] : mig::current_field_defaults()) doc[key] = std::move(value);
  doc["version"] = 28;
  return doc;
}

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

TEST(Repair, ReplacesOnlyWhatCannotBeRead) {
  std::vector<json> muted;
  for (int i = 1; i <= 250; ++i) muted.push_back({{"provider", "google"}, {"series_id", std::to_string(i)}});
  struct Case {
    std::string_view what;
    json changes;
    std::vector<std::pair<std::string, json>> expect;
    Names repaired;
  };
  const Case cases[] = {
      {"paste null", {{"paste_combo", nullptr}}, {{"paste_combo", "standard"}}, {"paste_combo"}},
      {"paste 5", {{"paste_combo", 5}}, {{"paste_combo", "standard"}}, {"paste_combo"}},
      {"primary gpt", {{"cleanup_primary_provider", "gpt"}, {"cleanup_primary_model", "mine"}},
       {{"cleanup_primary_provider", "openai"}, {"cleanup_primary_model", "gpt-5.6-luna"}},
       {"cleanup_primary_provider", "cleanup_primary_model"}},
      {"fallback null", {{"cleanup_fallback_provider", nullptr}}, {{"cleanup_fallback_provider", nullptr}}, {}},
      {"fallback alias", {{"cleanup_fallback_provider", "open_ai"}}, {{"cleanup_fallback_provider", "open_ai"}}, {}},
      {"hold null", {{"hold_to_talk_key", nullptr}}, {{"hold_to_talk_key", nullptr}}, {}},
      {"hold case", {{"hold_to_talk_key", "Right_Ctrl"}}, {{"hold_to_talk_key", "right_ctrl"}}, {"hold_to_talk_key"}},
      {"own server normalised",
       {{"own_server",
         {{"base_url", "  https://LLM.example.test:443/v1/chat/completions  "}, {"model", " qwen "}, {"context_tokens", 0}}}},
       {{"own_server", {{"base_url", "https://llm.example.test/v1"}, {"model", "qwen"}, {"context_tokens", nullptr}}}},
       {}},
      {"own server ftp", {{"own_server", {{"base_url", "ftp://x/"}, {"model", "m"}}}, {"cleanup_mode", "own_server"}},
       {{"own_server", nullptr}, {"cleanup_mode", "off"}}, {"own_server", "cleanup_mode"}},
      {"own server null", {{"own_server", nullptr}, {"cleanup_mode", "own_server"}}, {{"cleanup_mode", "off"}},
       {"cleanup_mode"}},
      {"own server unreadable", {{"own_server", {{"base_url", "http://x"}}}}, {{"own_server", nullptr}}, {"own_server"}},
      {"own server capped", {{"own_server", {{"base_url", "http://x:8080/"}, {"model", "m"}, {"context_tokens", 999999}}}},
       {{"own_server", {{"base_url", "http://x:8080"}, {"model", "m"}, {"context_tokens", 131072}}}}, {}},
      {"context big", {{"cleanup_primary_context_tokens", 500000}}, {{"cleanup_primary_context_tokens", 131072}}, {}},
      {"context zero", {{"cleanup_primary_context_tokens", 0}}, {{"cleanup_primary_context_tokens", nullptr}}, {}},
      {"context negative", {{"cleanup_primary_context_tokens", -1}}, {{"cleanup_primary_context_tokens", nullptr}},
       {"cleanup_primary_context_tokens"}},
      {"context float", {{"cleanup_primary_context_tokens", 4096.0}}, {{"cleanup_primary_context_tokens", nullptr}},
       {"cleanup_primary_context_tokens"}},
      {"context text", {{"cleanup_primary_context_tokens", "4096"}}, {{"cleanup_primary_context_tokens", nullptr}},
       {"cleanup_primary_context_tokens"}},
      {"devices null", {{"input_device_order", nullptr}, {"input_device_order_edited_ms", nullptr}},
       {{"input_device_order", json::array({{{"kind", "system_default"}}})}, {"input_device_order_edited_ms", nullptr}},
       {"input_device_order"}},
      {"muted capped", {{"calendar_muted_series", muted}},
       {{"calendar_muted_series", json(std::vector<json>(muted.begin() + 50, muted.end()))}}, {}},
      {"user 42", {{"user_name", 42}}, {{"user_name", nullptr}}, {"user_name"}},
      {"user empty", {{"user_name", ""}}, {{"user_name", ""}}, {}},
      {"launch text not repaired", {{"launch_at_login", "yes"}}, {{"launch_at_login", "yes"}}, {}},
      {"several in order", {{"dictation_model", "picked"}, {"paste_combo", 1}, {"calendar_prompts", "no"}},
       {{"dictation_model", "follows_release"}}, {"paste_combo", "calendar_prompts", "dictation_model"}},
  };
  for (const auto& c : cases) {
    json doc = current_document();
    for (const auto& [key, value] : c.changes.items()) doc[key] = value;
    const Names repaired = mig::repair_config_fields(doc);
    EXPECT_EQ(repaired, c.repaired) << c.what;
    for (const auto& [key, value] : c.expect) EXPECT_EQ(doc[key], value) << c.what << ": " << key;
  }
  // One bad entry among 250 replaces the whole list.
  json doc = current_document();
  muted[100] = {{"provider", "yahoo"}, {"series_id", "x"}};
  doc["calendar_muted_series"] = muted;
  EXPECT_EQ(mig::repair_config_fields(doc), Names{"calendar_muted_series"});
  EXPECT_EQ(doc["calendar_muted_series"], json::array());
}

TEST(Repair, NullMemberIsRepairedNotBackfilled) {
  auto m = migrated(json{{"version", 28}, {"paste_combo", nullptr}});
  EXPECT_EQ(std::count(m.missing_fields.begin(), m.missing_fields.end(), "paste_combo"), 0);
  EXPECT_EQ(m.malformed_fields, Names{"paste_combo"});
}

}  // namespace
