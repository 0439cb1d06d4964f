// The repair of a settings document: each checked member that its reader refuses is replaced,
// so that one bad member costs only that member.
#include <algorithm>

#include "velto_core/config/app_config.hpp"
#include "velto_core/config/migrate.hpp"
#include "velto_core/config/repair.hpp"
#include "velto_base/json/tree.hpp"

namespace velto_core::config::migrate {

namespace {
using nlohmann::json;
}  // namespace

// Returns true only when the member was replaced, which lets the caller reset members that depend
// on it. An absent member is left absent, and an allowed null is kept without asking the reader.
template <class M>
bool Repair::check(const std::string& key, bool null_allowed) {
  auto it = doc_.find(key);
  if (it == doc_.end()) return false;
  if (null_allowed && it->is_null()) return false;
  if (velto_base::json::read_tree<M>(*it)) return false;
  reset_field_to_default(doc_, key);
  report(key);
  return true;
}

// A name reported more than once is listed once, at its first position.
void Repair::report(const std::string& key) {
  if (std::find(replaced_.begin(), replaced_.end(), key) == replaced_.end()) replaced_.push_back(key);
}

std::vector<std::string> repair_config_fields(json& document) {
  Repair r(document);
  r.check<PasteCombo>("paste_combo", false);
  // The model is reset along with its provider, even if it was readable itself, so that a model
  // chosen for the refused provider is not paired with the default one.
  if (r.check<CloudProvider>("cleanup_primary_provider", false)) {
    reset_field_to_default(document, "cleanup_primary_model");
    r.report("cleanup_primary_model");
  }
  // Null is a valid value here and leaves the fallback model untouched; only a refused provider
  // resets it.
  if (r.check<CloudProvider>("cleanup_fallback_provider", true)) {
    reset_field_to_default(document, "cleanup_fallback_model");
    r.report("cleanup_fallback_model");
  }
  r.check<CleanupMode>("cleanup_mode", false);
  r.check<HoldToTalkKey>("hold_to_talk_key", true);
  r.check<MeetingAudioRetention>("meeting_audio_retention", false);
  r.own_server();
  // Runs after cleanup_mode and own_server have had their own checks, so keep it below both.
  r.cleanup_mode_against_own_server();
  r.check<bool>("meeting_notes_use_cleanup_provider", false);
  r.context_tokens();
  r.check<bool>("show_in_dock_while_open", false);
  r.check<bool>("home_stats_visible", false);
  r.check<bool>("home_intro_dismissed", false);
  r.check<std::vector<InputDeviceEntry>>("input_device_order", false);
  r.check<std::uint64_t>("input_device_order_edited_ms", true);
  r.check<std::vector<InputDeviceEntry>>("output_device_order", false);
  r.check<std::uint64_t>("output_device_order_edited_ms", true);
  r.check<std::string>("user_name", true);
  r.check<MeetingAssistantAccess>("meeting_assistant_access", false);
  r.check<bool>("meeting_assistant_transcripts", false);
  r.check<std::vector<AssistantClient>>("meeting_assistant_connected", false);
  r.check<bool>("calendar_prompts", false);
  r.check<std::vector<CalendarAccount>>("calendar_accounts", false);
  r.check<std::vector<SeriesKey>>("calendar_muted_series", false);
  // Comes after the check above, by which time an unreadable list has been replaced with the
  // default.
  r.cap_muted_series();
  r.check<LocalCleanupSize>("local_cleanup_size", true);
  r.check<SetupProgress>("setup_step", true);
  r.check<bool>("first_dictation_pending", false);
  r.check<DictationModelChoice>("dictation_model", false);
  return r.take();
}

}  // namespace velto_core::config::migrate
