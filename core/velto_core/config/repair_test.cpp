#include "velto_core/config/migrate.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "velto_core/config/migrate_test_support.hpp"

namespace {

namespace mig = velto_core::config::migrate;
using nlohmann::json;
using Names = std::vector<std::string>;
using velto_core::config::migrate_tests::current_document;
using velto_core::config::migrate_tests::migrated;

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
