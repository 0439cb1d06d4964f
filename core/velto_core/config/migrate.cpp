/*
 * Upgrades a settings tree one schema version at a time, then makes it complete and readable.
 * migrate_config checks the root and the version, calls run_step for each version from the
 * document's own up to the current one, backfills what is still absent, repairs what cannot be
 * read and stamps the new version last. Steps insert through add, so a value already in the
 * document wins over a default. Members that a step inserts are not reported as missing; only the
 * backfill reports those.
 */
#include "velto_core/config/migrate.hpp"

#include <algorithm>

#include "velto_core/config/app_config.hpp"

namespace velto_core::config::migrate {

namespace {

using nlohmann::json;

// An explicit null counts as present and is kept. The document must be an object by now, which
// migrate_config checks before the first step.
void add(json& doc, const std::string& key, json value) {
  if (!doc.contains(key)) doc[key] = std::move(value);
}

void add_all(json& doc, FieldDefaults group) {
  for (auto& [key, value] : group) add(doc, key, std::move(value));
}

// One upgrade step: from version `step` to `step + 1`.
void run_step(json& doc, std::uint64_t step, std::vector<std::string>& malformed) {
  switch (step) {
    case 0: add(doc, "launch_at_login", true); break;
    case 1: add(doc, "asr_idle_unload_minutes", 10); break;
    case 2: add(doc, "history_retention_days", 90); break;
    case 3: add_all(doc, dictation_field_defaults()); break;
    case 4: add(doc, "asr_model", nullptr); break;
    case 5:
      add(doc, "telemetry_enabled", true);
      add(doc, "telemetry_endpoint", std::string());
      break;
    case 6: add(doc, "input_profile", "standard"); break;
    case 7:
      // Only this exact name changes, and only in documents at version 7 or below. A version 8
      // document that holds the same name keeps it, because this step no longer runs for it.
      if (auto it = doc.find("asr_model"); it != doc.end() && *it == "parakeet-tdt-0.6b-v3-int8") {
        *it = "parakeet-tdt-0.6b-v3-int8-prs";
      }
      break;
    case 8: add(doc, "segmentation_enabled", true); break;
    case 9: {
      const char* mode = "off";
      // True gives "cloud". False, an absent flag and a non-boolean such as "yes" all give "off",
      // and the non-boolean is also reported. The flag itself stays in the document.
      if (auto it = doc.find("cloud_cleanup_enabled"); it != doc.end()) {
        if (it->is_boolean()) {
          mode = it->get<bool>() ? "cloud" : "off";
        } else {
          malformed.emplace_back("cloud_cleanup_enabled");
        }
      }
      add(doc, "cleanup_mode", mode);
      add(doc, "vocabulary", json::array());
      break;
    }
    case 10:
      add(doc, "markdown_enabled", false);
      add(doc, "markdown_shortcut", "control+shift+KeyM");
      break;
    case 11: doc.erase("input_profile"); break;
    case 12: doc.erase("segmentation_enabled"); break;
    case 13: add(doc, "snippets", json::array()); break;
    case 14: add(doc, "hold_to_talk_key", "right_ctrl"); break;
    case 15: add(doc, "repaste_shortcut", nullptr); break;
    case 16: add(doc, "local_cleanup_model_id", "glimra-2b-q4-k-m"); break;
    case 17:
      add(doc, "input_device_id", nullptr);
      add(doc, "input_device_name", nullptr);
      break;
    case 18: add_all(doc, meeting_field_defaults()); break;
    case 19: add(doc, "meeting_custom_prompt", nullptr); break;
    case 20: doc.erase("meeting_custom_prompt"); break;
    case 21: add(doc, "own_server", nullptr); break;
    case 22:
      add(doc, "meeting_notes_use_cleanup_provider", false);
      add(doc, "cleanup_primary_context_tokens", nullptr);
      break;
    case 23:
      add_all(doc, home_device_field_defaults());
      // The old single-device keys are not carried into the orders.
      for (const char* key : {"input_device_id", "input_device_name", "meeting_output_device_id",
                              "meeting_output_device_name"}) {
        // Step 17 inserts the two input keys into older documents, so they may be here even if the
        // user never set them. Erasing an absent key does nothing.
        doc.erase(key);
      }
      break;
    case 24:
      add(doc, "meeting_assistant_access", "off");
      add(doc, "meeting_assistant_transcripts", false);
      add(doc, "meeting_assistant_connected", json::array());
      break;
    case 25:
      add(doc, "calendar_prompts", true);
      add(doc, "calendar_accounts", json::array());
      add(doc, "calendar_muted_series", json::array());
      break;
    case 26:
      doc.erase("local_cleanup_model_id");
      add(doc, "local_cleanup_size", nullptr);
      break;
    case 27:
      // A string model, even an empty one, becomes a picked choice: "x" gives {"picked": "x"}. The
      // add of "follows_release" below then finds the key taken, so it must stay after this one or
      // the user's pick would be lost.
      if (auto it = doc.find("asr_model"); it != doc.end() && it->is_string()) {
        add(doc, "dictation_model", json{{"picked", *it}});
      }
      add(doc, "setup_step", nullptr);
      add(doc, "first_dictation_pending", false);
      add(doc, "dictation_model", "follows_release");
      break;
    default:
      break;
  }
}

// The parser stores 27 as unsigned, while a tree built in code from a signed int holds a signed
// number, so both forms are accepted. -1 and 27.0 give nullopt.
std::optional<std::uint64_t> unsigned_integer(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

std::vector<std::string> backfill_config_fields(json& document) {
  std::vector<std::string> missing;
  for (auto& [key, value] : current_field_defaults()) {
    if (document.contains(key)) continue;
    document[key] = std::move(value);
    missing.push_back(key);
  }
  return missing;
}

void reset_field_to_default(json& document, const std::string& key) {
  for (auto& [name, value] : current_field_defaults()) {
    if (name == key) {
      document[key] = std::move(value);
      return;
    }
  }
  document[key] = nullptr;
}

std::expected<MigratedConfig, ConfigMigrationError> migrate_config(json value) {
  using Kind = ConfigMigrationError::Kind;
  if (!value.is_object()) return std::unexpected(ConfigMigrationError{Kind::RootNotObject});
  std::uint64_t version = 0;
  // Without a version member the document counts as version 0 and runs every step.
  if (auto it = value.find("version"); it != value.end()) {
    auto v = unsigned_integer(*it);
    if (!v) return std::unexpected(ConfigMigrationError{Kind::InvalidVersion, *it});
    version = *v;
  }
  if (version > kSchemaVersion) return std::unexpected(ConfigMigrationError{Kind::VersionTooNew, nullptr, version});

  MigratedConfig out;
  // A document already at kSchemaVersion runs no step but still gets the backfill and the repair.
  for (std::uint64_t step = version; step < kSchemaVersion; ++step) run_step(value, step, out.malformed_fields);
  // Has to follow the steps: a default put in earlier would block the values they derive, such as
  // cleanup_mode from cloud_cleanup_enabled.
  out.missing_fields = backfill_config_fields(value);
  for (auto& name : repair_config_fields(value)) out.malformed_fields.push_back(std::move(name));
  value["version"] = kSchemaVersion;
  out.config = std::move(value);
  return out;
}

}  // namespace velto_core::config::migrate
