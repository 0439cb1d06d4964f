// The default value of every settings member, in the groups the upgrade steps insert.
#include "velto_core/config/migrate.hpp"

#include <algorithm>

#include "velto_core/config/app_config.hpp"
#include "velto_base/json/tree.hpp"

namespace velto_core::config::migrate {

namespace {

using nlohmann::json;

// Built from the typed list, not written out as JSON, so that its form follows InputDeviceEntry's
// own conversion. Both device orders start from this one entry.
json default_device_order() { return velto_base::json::tree_of(std::vector<InputDeviceEntry>{InputDeviceEntry::system_default()}); }

// One member's default. A plain function: emplacing each pair of literals directly compiled
// the vector's insertion anew for every combination of their lengths.
void put(FieldDefaults& out, std::string key, json value) { out.emplace_back(std::move(key), std::move(value)); }
// Text through one conversion, not one per literal length; null spelled out, so that it does
// not become a null pointer to text.
void put(FieldDefaults& out, std::string key, const char* text) { put(out, std::move(key), json(std::string(text))); }
void put(FieldDefaults& out, std::string key, std::nullptr_t) { put(out, std::move(key), json(nullptr)); }

// Adds the group at the end in its own order; `group` is a copy of its own, so its pairs can be
// moved out.
void append(FieldDefaults& out, FieldDefaults group) {
  for (auto& pair : group) out.push_back(std::move(pair));
}

// Keys that a group may still hold but the current list must not; current_field_defaults() filters
// with this.
bool retired(const std::string& key) {
  return key == "input_device_id" || key == "input_device_name" || key == "meeting_output_device_id" ||
         key == "meeting_output_device_name";
}

}  // namespace

FieldDefaults dictation_field_defaults() {
  FieldDefaults out;
  put(out, "paste_combo", "standard");
  put(out, "dictate_shortcut", "control+shift+Space");
  put(out, "vad_auto_stop_enabled", true);
  put(out, "cleanup_custom_prompt", nullptr);
  put(out, "cleanup_vocabulary", json::array());
  // A provider and its model change together: the same model is "gpt-5.6-luna" for the first
  // provider and "openai/gpt-5.6-luna" for the second.
  put(out, "cleanup_primary_provider", "openai");
  put(out, "cleanup_primary_model", "gpt-5.6-luna");
  put(out, "cleanup_fallback_provider", "openrouter");
  put(out, "cleanup_fallback_model", "openai/gpt-5.6-luna");
  return out;
}

FieldDefaults meeting_field_defaults() {
  FieldDefaults out;
  put(out, "meeting_shortcut", "alt+shift+KeyM");
  // This key and the next are retired: they stay in the group, but current_field_defaults() drops
  // them, so it takes three of these five members.
  put(out, "meeting_output_device_id", nullptr);
  put(out, "meeting_output_device_name", nullptr);
  put(out, "meeting_audio_retention", "thirty_days");
  put(out, "meeting_remember_voices", true);
  return out;
}

FieldDefaults home_device_field_defaults() {
  FieldDefaults out;
  put(out, "show_in_dock_while_open", true);
  put(out, "home_stats_visible", true);
  put(out, "home_intro_dismissed", false);
  put(out, "input_device_order", default_device_order());
  put(out, "input_device_order_edited_ms", nullptr);
  put(out, "output_device_order", default_device_order());
  put(out, "output_device_order_edited_ms", nullptr);
  put(out, "user_name", nullptr);
  return out;
}

// Joins the three groups with the members that belong to none, then removes the retired keys. A
// value changed in a group changes here as well, and field_defaults_as_text() shows the resulting
// order.
FieldDefaults current_field_defaults() {
  FieldDefaults out;
  put(out, "launch_at_login", true);
  // The number converts to json. A literal 0 would match the pointer overloads of put() instead,
  // so a zero default has to be passed as json(0).
  put(out, "asr_idle_unload_minutes", 10);
  put(out, "history_retention_days", 90);
  // Each group goes in at its place among the other members, since the list keeps insertion order.
  append(out, dictation_field_defaults());
  put(out, "asr_model", nullptr);
  put(out, "telemetry_enabled", true);
  put(out, "telemetry_endpoint", std::string());
  put(out, "cleanup_mode", "local");
  put(out, "vocabulary", json::array());
  put(out, "markdown_enabled", false);
  put(out, "markdown_shortcut", "control+shift+KeyM");
  put(out, "snippets", json::array());
  put(out, "hold_to_talk_key", "right_ctrl");
  put(out, "repaste_shortcut", nullptr);
  append(out, meeting_field_defaults());
  put(out, "own_server", nullptr);
  put(out, "meeting_notes_use_cleanup_provider", false);
  put(out, "cleanup_primary_context_tokens", nullptr);
  append(out, home_device_field_defaults());
  put(out, "meeting_assistant_access", "off");
  put(out, "meeting_assistant_transcripts", false);
  put(out, "meeting_assistant_connected", json::array());
  put(out, "calendar_prompts", true);
  put(out, "calendar_accounts", json::array());
  put(out, "calendar_muted_series", json::array());
  put(out, "local_cleanup_size", nullptr);
  // Null here and false below agree with fallback_config() in load.cpp, which also leaves no setup
  // step and no pending first dictation.
  put(out, "setup_step", nullptr);
  put(out, "first_dictation_pending", false);
  put(out, "dictation_model", "follows_release");
  // Runs after all groups are in, or the retired keys of a later group would stay; the other pairs
  // keep their order.
  std::erase_if(out, [](const auto& pair) { return retired(pair.first); });
  return out;
}

}  // namespace velto_core::config::migrate
