/*
 * Checks the record from config_defaults() against the other places that spell out the same
 * settings: the record's own initialisers, the key and text list from field_defaults_as_text(),
 * and the JSON the writer produces. The first test compares values and key sets, and the second
 * pins the order and form of the written members. A field added to AppConfig has to reach the
 * record, the list and the expected order together, and the counts 46 and 47 move with it.
 */
#include "velto_core/config/app_config.hpp"

#include <gtest/gtest.h>

#include <set>

#include "velto_base/json/codec.hpp"
#include "velto_core/config/field_defaults_test_support.hpp"

namespace {

namespace cfg = velto_core::config;

TEST(AppConfigDefaults, DefaultRecordAndDefaultsList) {
  const cfg::AppConfig c = cfg::config_defaults();
  EXPECT_EQ(c.version, 28u);
  ASSERT_TRUE(c.setup_step);
  EXPECT_EQ(*c.setup_step, (cfg::SetupProgress{cfg::SetupStep::Welcome, std::nullopt, false}));
  EXPECT_TRUE(c.first_dictation_pending);
  ASSERT_EQ(c.input_device_order.size(), 1u);
  EXPECT_TRUE(c.input_device_order[0].is_system_default());
  EXPECT_EQ(c.output_device_order, c.input_device_order);
  // Apart from the first-run pair, the default record is the record's own initialisers.
  cfg::AppConfig plain = c;
  plain.setup_step.reset();
  plain.first_dictation_pending = false;
  EXPECT_EQ(plain, cfg::AppConfig{});

  const auto defaults = cfg::defaults_tests::field_defaults_as_text();
  ASSERT_EQ(defaults.size(), 46u);
  std::set<std::string> keys;
  for (const auto& [key, value] : defaults) keys.insert(key);
  // A set drops repeats, so 46 entries here as well as in the list mean that no key is listed
  // twice.
  EXPECT_EQ(keys.size(), 46u);
  EXPECT_FALSE(keys.contains("version"));
  // The record's members as its writer writes them.
  const auto text = velto_base::json::to_text(c);
  ASSERT_TRUE(text);
  const auto doc = velto_base::json::parse(*text);
  ASSERT_TRUE(doc);
  std::set<std::string> members;
  for (const auto& member : doc->members()) members.insert(member.key);
  // The writer emits version but the list leaves it out, so it is removed before the comparison:
  // 47 written members less one match the 46 keys.
  members.erase("version");
  EXPECT_EQ(keys, members);
  EXPECT_EQ(defaults.front().first, "launch_at_login");
  EXPECT_EQ(defaults.back().first, "dictation_model");
  // For the first-run pair the list holds null and false, although config_defaults() returns
  // Welcome and true. The list therefore describes the plain record, not a fresh install.
  for (const auto& [key, value] : defaults) {
    if (key == "setup_step") {
      EXPECT_EQ(value, "null");
    }
    if (key == "first_dictation_pending") {
      EXPECT_EQ(value, "false");
    }
  }
}

TEST(AppConfigDefaults, WritesAllMembersInOrder) {
  const auto text = velto_base::json::to_text(cfg::config_defaults(), velto_base::json::Style::Pretty);
  ASSERT_TRUE(text);
  auto doc = velto_base::json::parse(*text);
  ASSERT_TRUE(doc);
  const auto members = doc->members();
  ASSERT_EQ(members.size(), 47u);
  // The order is part of the contract, because a settings file read and saved again must come back
  // byte for byte.
  const char* order[] = {"version", "launch_at_login", "asr_idle_unload_minutes", "history_retention_days",
                         "paste_combo", "dictate_shortcut", "vad_auto_stop_enabled", "cleanup_custom_prompt",
                         "cleanup_vocabulary", "cleanup_primary_provider", "cleanup_primary_model",
                         "cleanup_fallback_provider", "cleanup_fallback_model", "asr_model", "telemetry_enabled",
                         "telemetry_endpoint", "cleanup_mode", "markdown_enabled", "markdown_shortcut", "vocabulary",
                         "snippets", "hold_to_talk_key", "repaste_shortcut", "local_cleanup_size", "meeting_shortcut",
                         "meeting_audio_retention", "meeting_remember_voices", "own_server",
                         "meeting_notes_use_cleanup_provider", "cleanup_primary_context_tokens",
                         "show_in_dock_while_open", "home_stats_visible", "home_intro_dismissed",
                         "input_device_order", "input_device_order_edited_ms", "output_device_order",
                         "output_device_order_edited_ms", "user_name", "meeting_assistant_access",
                         "meeting_assistant_transcripts", "meeting_assistant_connected", "calendar_prompts",
                         "calendar_accounts", "calendar_muted_series", "setup_step", "first_dictation_pending",
                         "dictation_model"};
  for (std::size_t i = 0; i < 47; ++i) EXPECT_EQ(members[i].key, order[i]);
  // An unset optional is written as null and not left out, so find() has a member to return for
  // these keys.
  for (const char* key : {"cleanup_custom_prompt", "asr_model", "repaste_shortcut", "local_cleanup_size", "own_server",
                          "cleanup_primary_context_tokens", "input_device_order_edited_ms",
                          "output_device_order_edited_ms", "user_name"}) {
    EXPECT_TRUE(doc->find(key)->is_null()) << key;
  }
  EXPECT_EQ(doc->find("hold_to_talk_key")->as_string(), "right_ctrl");
  EXPECT_EQ(doc->find("dictation_model")->as_string(), "follows_release");
  EXPECT_TRUE(text->starts_with("{\n  \"version\": 28,\n"));
  // A picked model is written as an object with one key, while the default choice above is the
  // bare string follows_release.
  cfg::DictationModelChoice picked{"m1"};
  EXPECT_EQ(*velto_base::json::to_text(picked), R"({"picked":"m1"})");
}

}  // namespace
