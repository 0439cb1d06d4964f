/*
 * Maps the settings record and its nested records to and from JSON. Most records are described by
 * a table of key and member pairs, which the macros near the end bind to their codecs. Device
 * entries and the dictation model choice are tagged unions, so their codecs are written by hand.
 * Reading stops at the first problem in those codecs and returns an error carrying a position in
 * the input.
 */
#include "velto_core/config/app_config.hpp"

#include <fmt/format.h>

namespace velto_core::config {

// Folds ASCII letters only, whatever the locale, then compares whole names: "Standard" matches,
// while " standard" with a leading space does not. The error quotes the folded text, not the text
// as typed.
std::expected<PasteCombo, std::string> parse_paste_combo(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (folded == "standard") return PasteCombo::Standard;
  if (folded == "terminal_ctrl_shift_v") return PasteCombo::TerminalCtrlShiftV;
  return std::unexpected(
      fmt::format("unknown paste combo \"{}\" (expected one of: standard, terminal_ctrl_shift_v)", folded));
}

namespace {

using Device = InputDeviceEntry::Device;

// Used for reading only. `Codec<InputDeviceEntry>::write` spells the same four keys out by hand,
// so a change here must be repeated there, or written files will no longer read back.
constexpr auto kDevice = velto_base::json::Fields{
    velto_base::json::req("id", &Device::id),
    velto_base::json::req("name", &Device::name),
    velto_base::json::req("transport", &Device::transport),
    velto_base::json::req("first_seen_ms", &Device::first_seen_ms),
};

constexpr auto kVocabulary = velto_base::json::Fields{
    velto_base::json::req("spoken", &VocabularyEntry::spoken),
    velto_base::json::req("written", &VocabularyEntry::written),
};

constexpr auto kSnippet = velto_base::json::Fields{
    velto_base::json::req("trigger", &SnippetEntry::trigger),
    velto_base::json::req("expansion", &SnippetEntry::expansion),
};

constexpr auto kCalendarAccount = velto_base::json::Fields{
    velto_base::json::req("provider", &CalendarAccount::provider),
    velto_base::json::req("account", &CalendarAccount::account),
    velto_base::json::req("calendars", &CalendarAccount::calendars),
};

constexpr auto kSeriesKey = velto_base::json::Fields{
    velto_base::json::req("provider", &SeriesKey::provider),
    velto_base::json::req("series_id", &SeriesKey::series_id),
};

constexpr auto kSetupProgress = velto_base::json::Fields{
    velto_base::json::req("step", &SetupProgress::step),
    velto_base::json::opt("modelsSkipped", &SetupProgress::models_skipped),
    velto_base::json::opt("tryCounted", &SetupProgress::try_counted),
};

// Defaults are given as functions because a vector that owns memory cannot be stored in a
// constexpr table, while a function pointer can.
std::vector<InputDeviceEntry> default_device_order() { return {InputDeviceEntry::system_default()}; }
// For optional members whose absence must mean true. It repeats the initialiser in AppConfig, and
// the two have to agree.
bool yes() { return true; }

// Rows follow the member order of AppConfig, which is also the written order. A `req` key must be
// present in the input; an `opt` key may be missing, so a member that older files lack belongs
// under `opt`. Where a third argument is given, it supplies the value for a missing key.
constexpr auto kAppConfig = velto_base::json::Fields{
    velto_base::json::req("version", &AppConfig::version),
    velto_base::json::req("launch_at_login", &AppConfig::launch_at_login),
    velto_base::json::req("asr_idle_unload_minutes", &AppConfig::asr_idle_unload_minutes),
    velto_base::json::req("history_retention_days", &AppConfig::history_retention_days),
    velto_base::json::req("paste_combo", &AppConfig::paste_combo),
    velto_base::json::req("dictate_shortcut", &AppConfig::dictate_shortcut),
    velto_base::json::req("vad_auto_stop_enabled", &AppConfig::vad_auto_stop_enabled),
    velto_base::json::opt("cleanup_custom_prompt", &AppConfig::cleanup_custom_prompt),
    velto_base::json::req("cleanup_vocabulary", &AppConfig::cleanup_vocabulary),
    velto_base::json::req("cleanup_primary_provider", &AppConfig::cleanup_primary_provider),
    velto_base::json::req("cleanup_primary_model", &AppConfig::cleanup_primary_model),
    velto_base::json::opt("cleanup_fallback_provider", &AppConfig::cleanup_fallback_provider),
    velto_base::json::opt("cleanup_fallback_model", &AppConfig::cleanup_fallback_model),
    velto_base::json::opt("asr_model", &AppConfig::asr_model),
    velto_base::json::req("telemetry_enabled", &AppConfig::telemetry_enabled),
    velto_base::json::req("telemetry_endpoint", &AppConfig::telemetry_endpoint),
    velto_base::json::req("cleanup_mode", &AppConfig::cleanup_mode),
    velto_base::json::req("markdown_enabled", &AppConfig::markdown_enabled),
    velto_base::json::req("markdown_shortcut", &AppConfig::markdown_shortcut),
    velto_base::json::req("vocabulary", &AppConfig::vocabulary),
    velto_base::json::req("snippets", &AppConfig::snippets),
    velto_base::json::opt("hold_to_talk_key", &AppConfig::hold_to_talk_key),
    velto_base::json::opt("repaste_shortcut", &AppConfig::repaste_shortcut),
    velto_base::json::opt("local_cleanup_size", &AppConfig::local_cleanup_size),
    velto_base::json::req("meeting_shortcut", &AppConfig::meeting_shortcut),
    velto_base::json::req("meeting_audio_retention", &AppConfig::meeting_audio_retention),
    velto_base::json::req("meeting_remember_voices", &AppConfig::meeting_remember_voices),
    velto_base::json::opt("own_server", &AppConfig::own_server),
    velto_base::json::opt("meeting_notes_use_cleanup_provider", &AppConfig::meeting_notes_use_cleanup_provider),
    velto_base::json::opt("cleanup_primary_context_tokens", &AppConfig::cleanup_primary_context_tokens),
    velto_base::json::opt("show_in_dock_while_open", &AppConfig::show_in_dock_while_open, yes),
    velto_base::json::opt("home_stats_visible", &AppConfig::home_stats_visible, yes),
    velto_base::json::opt("home_intro_dismissed", &AppConfig::home_intro_dismissed),
    velto_base::json::opt("input_device_order", &AppConfig::input_device_order, default_device_order),
    velto_base::json::opt("input_device_order_edited_ms", &AppConfig::input_device_order_edited_ms),
    velto_base::json::opt("output_device_order", &AppConfig::output_device_order, default_device_order),
    velto_base::json::opt("output_device_order_edited_ms", &AppConfig::output_device_order_edited_ms),
    velto_base::json::opt("user_name", &AppConfig::user_name),
    velto_base::json::opt("meeting_assistant_access", &AppConfig::meeting_assistant_access,
              +[] { return MeetingAssistantAccess::Off; }),
    velto_base::json::opt("meeting_assistant_transcripts", &AppConfig::meeting_assistant_transcripts),
    velto_base::json::opt("meeting_assistant_connected", &AppConfig::meeting_assistant_connected),
    velto_base::json::opt("calendar_prompts", &AppConfig::calendar_prompts, yes),
    velto_base::json::opt("calendar_accounts", &AppConfig::calendar_accounts),
    velto_base::json::opt("calendar_muted_series", &AppConfig::calendar_muted_series),
    velto_base::json::opt("setup_step", &AppConfig::setup_step),
    velto_base::json::opt("first_dictation_pending", &AppConfig::first_dictation_pending),
    velto_base::json::opt("dictation_model", &AppConfig::dictation_model),
};
// Catches a row added or dropped by accident. It counts the table and not the struct, so a new
// AppConfig member without a row still compiles and would not be stored: add the member, its row
// and the new count together.
static_assert(decltype(kAppConfig)::size == 47);

// The accepted names, handed to the unknown-variant error. The comparisons in `read` and the
// strings in `write` repeat them.
constexpr std::string_view kEntryKinds[] = {"system_default", "device"};

}  // namespace

}  // namespace velto_core::config

namespace cfg = velto_core::config;
namespace json = velto_base::json;

// The tables sit in an unnamed namespace, whose names can still be reached through the enclosing
// `cfg` within this source.
VELTO_JSON_RECORD(cfg::VocabularyEntry, "struct VocabularyEntry", cfg::kVocabulary)
VELTO_JSON_RECORD(cfg::SnippetEntry, "struct SnippetEntry", cfg::kSnippet)
VELTO_JSON_RECORD(cfg::CalendarAccount, "struct CalendarAccount", cfg::kCalendarAccount)
VELTO_JSON_RECORD(cfg::SeriesKey, "struct SeriesKey", cfg::kSeriesKey)
VELTO_JSON_RECORD(cfg::SetupProgress, "struct SetupProgress", cfg::kSetupProgress)
VELTO_JSON_RECORD(cfg::AppConfig, "struct AppConfig", cfg::kAppConfig)

// Tagged by its member "kind", which may come anywhere in the object.
velto_base::json::Result<cfg::InputDeviceEntry> velto_base::json::Codec<cfg::InputDeviceEntry>::read(const Value& v) {
  if (!v.is_object()) return std::unexpected(invalid_type(v, "internally tagged enum InputDeviceEntry"));
  const Value* kind = nullptr;
  // Collects the other members, because the tag may come last and the variant is not known until
  // the whole object has been seen. Leaving "kind" out also means the device table need not know
  // that key.
  std::vector<Value::Member> rest;
  for (const auto& m : v.members()) {
    if (m.key != "kind") {
      rest.push_back(m);
      continue;
    }
    // A second "kind" is an error even when it repeats the same value.
    if (kind) return std::unexpected(duplicate_field("kind", m.key_pos));
    if (!m.value.is_string()) return std::unexpected(invalid_type(m.value, "variant identifier"));
    // Checked here, so after the loop the tag can only be one of the two names.
    if (m.value.as_string() != "system_default" && m.value.as_string() != "device") {
      return std::unexpected(unknown_variant(m.value.as_string(), cfg::kEntryKinds, m.value.pos()));
    }
    kind = &m.value;
  }
  if (!kind) return std::unexpected(missing_field("kind", v.pos()));
  // Remaining members are dropped without a check: {"kind":"system_default","id":"x"} reads as the
  // plain system default.
  if (kind->as_string() == "system_default") return cfg::InputDeviceEntry::system_default();
  // The rebuilt object keeps the position of the original one, so an error about the object as a
  // whole, such as a missing "id", still points into the input.
  auto device = read_record<cfg::InputDeviceEntry::Device>(Value::object(std::move(rest), v.pos()),
                                                            "struct variant InputDeviceEntry::Device", cfg::kDevice);
  if (!device) return std::unexpected(std::move(device.error()));
  return cfg::InputDeviceEntry::device(std::move(*device));
}

// Writes "kind" first, though `read` takes it in any place. The system default is an object with
// that single member.
void velto_base::json::Codec<cfg::InputDeviceEntry>::write(Writer& w, const cfg::InputDeviceEntry& x) {
  w.begin_object();
  w.key("kind");
  if (const auto* d = std::get_if<cfg::InputDeviceEntry::Device>(&x.value)) {
    w.string("device");
    w.key("id");
    w.string(d->id);
    w.key("name");
    w.string(d->name);
    w.key("transport");
    // An enum, so it goes through its own codec to be written by name.
    velto_base::json::write(w, d->transport);
    w.key("first_seen_ms");
    w.unsigned_number(d->first_seen_ms);
  } else {
    w.string("system_default");
  }
  w.end_object();
}

// Accepts a bare name or an object with one. The string "follows_release" has no payload;
// {"picked":"m1"} has the tag "picked" and the payload "m1".
velto_base::json::Result<cfg::DictationModelChoice> velto_base::json::Codec<cfg::DictationModelChoice>::read(const Value& v) {
  static constexpr std::string_view kNames[] = {"follows_release", "picked"};
  auto tag = read_variant_tag(v, "enum DictationModelChoice");
  if (!tag) return std::unexpected(std::move(tag.error()));
  if (tag->name == "follows_release") {
    // A null payload counts as none, so {"follows_release":null} reads like the bare string. Any
    // other payload is an error.
    if (tag->payload && !tag->payload->is_null()) return std::unexpected(invalid_type(*tag->payload, "unit"));
    return cfg::DictationModelChoice{};
  }
  if (tag->name == "picked") {
    // The bare string "picked" names no model, so it is refused here before the payload is
    // dereferenced.
    if (!tag->payload) return std::unexpected(Error{"invalid type: unit variant, expected newtype variant", tag->pos});
    auto id = velto_base::json::read<std::string>(*tag->payload);
    if (!id) return std::unexpected(std::move(id.error()));
    return cfg::DictationModelChoice{std::move(*id)};
  }
  return std::unexpected(unknown_variant(tag->name, kNames, tag->pos));
}

void velto_base::json::Codec<cfg::DictationModelChoice>::write(Writer& w, const cfg::DictationModelChoice& x) {
  // Tests whether a model is set, not whether its id is empty: an empty id is still written as
  // {"picked":""} and reads back as picked.
  if (!x.picked) return w.string("follows_release");
  w.begin_object();
  w.key("picked");
  w.string(*x.picked);
  w.end_object();
}
