#pragma once
// The user's settings record, stored as pretty JSON in config.json, with its nested records
// and value sets. Secrets never live here: they are in the key store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velto_core/config/paste_combo.hpp"
#include "velto_core/config/shared_values.hpp"
#include "velto_base/json/codec.hpp"

namespace velto_core::config {

// The schema version every record in memory carries.
inline constexpr std::uint32_t kSchemaVersion = 28;

// The telemetry service this build reports to: a build setting (-DVELTO_TELEMETRY_ENDPOINT=),
// empty by default, and then nothing is ever sent.
std::string_view built_telemetry_endpoint();
// The address earlier builds wrote into every settings file as their default, a host nobody
// running this build controls: read as "the build's service", never called.
inline constexpr std::string_view kFormerTelemetryEndpoint = "https://telemetry.velto.app";
// Where telemetry goes for a stored `telemetry_endpoint`: the build's service for an empty one
// or the former default, else the address the user set. Empty: nowhere.
std::string effective_telemetry_endpoint(std::string_view stored);

enum class CleanupMode : std::uint8_t { Off, Local, Cloud, OwnServer };
// "fn" can be stored but cannot be registered as a key here.
enum class HoldToTalkKey : std::uint8_t { Fn, RightCtrl, RightAlt, NumpadEnter };
enum class MeetingAudioRetention : std::uint8_t { AfterProcessing, ThirtyDays, NinetyDays, UntilDeleted };
enum class MeetingAssistantAccess : std::uint8_t { Off, ReadOnly, ReadWrite };
enum class AssistantClient : std::uint8_t { ClaudeDesktop, ClaudeCode, Codex, Cursor, VsCode };
enum class SetupStep : std::uint8_t { Welcome, DictationAndMeetings, Models, Keys, TryIt, HowToUse };

// One entry of a device order: the system's default device, or a remembered device.
struct InputDeviceEntry {
  struct SystemDefault {
    friend bool operator==(const SystemDefault&, const SystemDefault&) = default;
  };
  struct Device {
    std::string id;
    std::string name;
    InputTransport transport = InputTransport::Other;
    std::uint64_t first_seen_ms = 0;
    friend bool operator==(const Device&, const Device&) = default;
  };
  std::variant<SystemDefault, Device> value;

  static InputDeviceEntry system_default() { return {}; }
  static InputDeviceEntry device(Device d) { return {std::move(d)}; }
  bool is_system_default() const { return std::holds_alternative<SystemDefault>(value); }
  friend bool operator==(const InputDeviceEntry&, const InputDeviceEntry&) = default;
};

struct VocabularyEntry {
  std::string spoken;
  std::string written;
  friend bool operator==(const VocabularyEntry&, const VocabularyEntry&) = default;
};

struct SnippetEntry {
  std::string trigger;
  std::string expansion;
  friend bool operator==(const SnippetEntry&, const SnippetEntry&) = default;
};

struct CalendarAccount {
  CalendarProvider provider = CalendarProvider::Google;
  std::string account;
  std::vector<std::string> calendars;
  friend bool operator==(const CalendarAccount&, const CalendarAccount&) = default;
};

struct SeriesKey {
  CalendarProvider provider = CalendarProvider::Google;
  std::string series_id;
  friend bool operator==(const SeriesKey&, const SeriesKey&) = default;
};

// Written with the camelCase keys modelsSkipped and tryCounted.
struct SetupProgress {
  SetupStep step = SetupStep::Welcome;
  std::optional<bool> models_skipped;
  bool try_counted = false;
  friend bool operator==(const SetupProgress&, const SetupProgress&) = default;
};

// "follows_release", or {"picked": model id}.
struct DictationModelChoice {
  std::optional<std::string> picked;
  bool follows_release() const { return !picked.has_value(); }
  friend bool operator==(const DictationModelChoice&, const DictationModelChoice&) = default;
};

// The 47 members in written order. The initialisers are the defaults list's values.
struct AppConfig {
  std::uint32_t version = kSchemaVersion;
  bool launch_at_login = true;
  std::uint32_t asr_idle_unload_minutes = 10;
  std::uint32_t history_retention_days = 90;
  PasteCombo paste_combo = PasteCombo::Standard;
  std::string dictate_shortcut = "control+shift+Space";
  bool vad_auto_stop_enabled = true;
  std::optional<std::string> cleanup_custom_prompt;
  std::vector<std::string> cleanup_vocabulary;
  CloudProvider cleanup_primary_provider = CloudProvider::OpenAi;
  std::string cleanup_primary_model = "gpt-5.6-luna";
  std::optional<CloudProvider> cleanup_fallback_provider = CloudProvider::OpenRouter;
  std::optional<std::string> cleanup_fallback_model = "openai/gpt-5.6-luna";
  std::optional<std::string> asr_model;
  bool telemetry_enabled = true;
  // Empty: the build's service, whichever build reads the file (the address is never stored).
  std::string telemetry_endpoint;
  CleanupMode cleanup_mode = CleanupMode::Local;
  bool markdown_enabled = false;
  std::string markdown_shortcut = "control+shift+KeyM";
  std::vector<VocabularyEntry> vocabulary;
  std::vector<SnippetEntry> snippets;
  std::optional<HoldToTalkKey> hold_to_talk_key = HoldToTalkKey::RightCtrl;
  std::optional<std::string> repaste_shortcut;
  std::optional<LocalCleanupSize> local_cleanup_size;
  std::string meeting_shortcut = "alt+shift+KeyM";
  MeetingAudioRetention meeting_audio_retention = MeetingAudioRetention::ThirtyDays;
  bool meeting_remember_voices = true;
  std::optional<OwnServerConfig> own_server;
  bool meeting_notes_use_cleanup_provider = false;
  std::optional<std::uint32_t> cleanup_primary_context_tokens;
  bool show_in_dock_while_open = true;
  bool home_stats_visible = true;
  bool home_intro_dismissed = false;
  std::vector<InputDeviceEntry> input_device_order{InputDeviceEntry::system_default()};
  std::optional<std::uint64_t> input_device_order_edited_ms;
  std::vector<InputDeviceEntry> output_device_order{InputDeviceEntry::system_default()};
  std::optional<std::uint64_t> output_device_order_edited_ms;
  std::optional<std::string> user_name;
  MeetingAssistantAccess meeting_assistant_access = MeetingAssistantAccess::Off;
  bool meeting_assistant_transcripts = false;
  std::vector<AssistantClient> meeting_assistant_connected;
  bool calendar_prompts = true;
  std::vector<CalendarAccount> calendar_accounts;
  std::vector<SeriesKey> calendar_muted_series;
  std::optional<SetupProgress> setup_step;
  bool first_dictation_pending = false;
  DictationModelChoice dictation_model;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

// The default record: the defaults list read as a record, with the first-run setup at its
// first step and the first dictation pending.
AppConfig config_defaults();

// The paste combination named by the interface, letter case folded.
[[nodiscard]] std::expected<PasteCombo, std::string> parse_paste_combo(std::string_view text);

}  // namespace velto_core::config

#define VELTO_CONFIG_VALUE_SET(TYPE, EXPECTING, ...)                                          \
  template <>                                                                               \
  struct velto_base::json::Codec<velto_core::config::TYPE>                                  \
      : velto_base::json::EnumCodec<velto_core::config::TYPE> {                             \
    using E = velto_core::config::TYPE;                                                     \
    static constexpr std::string_view expecting = EXPECTING;                                \
    static constexpr velto_base::json::Name<E> names[] = {__VA_ARGS__};                     \
  };

VELTO_CONFIG_VALUE_SET(PasteCombo, "enum PasteCombo", {"standard", E::Standard},
                       {"terminal_ctrl_shift_v", E::TerminalCtrlShiftV})
VELTO_CONFIG_VALUE_SET(CleanupMode, "enum CleanupMode", {"off", E::Off}, {"local", E::Local}, {"cloud", E::Cloud},
                       {"own_server", E::OwnServer})
VELTO_CONFIG_VALUE_SET(HoldToTalkKey, "enum HoldToTalkKey", {"fn", E::Fn}, {"right_ctrl", E::RightCtrl},
                       {"right_alt", E::RightAlt}, {"numpad_enter", E::NumpadEnter})
VELTO_CONFIG_VALUE_SET(LocalCleanupSize, "enum LocalCleanupSize", {"small", E::Small}, {"large", E::Large})
VELTO_CONFIG_VALUE_SET(MeetingAudioRetention, "enum MeetingAudioRetention", {"after_processing", E::AfterProcessing},
                       {"thirty_days", E::ThirtyDays}, {"ninety_days", E::NinetyDays},
                       {"until_deleted", E::UntilDeleted})
VELTO_CONFIG_VALUE_SET(MeetingAssistantAccess, "enum MeetingAssistantAccess", {"off", E::Off},
                       {"read_only", E::ReadOnly}, {"read_write", E::ReadWrite})
VELTO_CONFIG_VALUE_SET(AssistantClient, "enum AssistantClient", {"claude_desktop", E::ClaudeDesktop},
                       {"claude_code", E::ClaudeCode}, {"codex", E::Codex}, {"cursor", E::Cursor},
                       {"vs_code", E::VsCode})
VELTO_CONFIG_VALUE_SET(SetupStep, "enum SetupStep", {"welcome", E::Welcome},
                       {"dictation_and_meetings", E::DictationAndMeetings}, {"models", E::Models},
                       {"keys", E::Keys}, {"try_it", E::TryIt}, {"how_to_use", E::HowToUse})
#undef VELTO_CONFIG_VALUE_SET

VELTO_JSON_CODEC(velto_core::config::InputDeviceEntry);
VELTO_JSON_CODEC(velto_core::config::VocabularyEntry);
VELTO_JSON_CODEC(velto_core::config::SnippetEntry);
VELTO_JSON_CODEC(velto_core::config::CalendarAccount);
VELTO_JSON_CODEC(velto_core::config::SeriesKey);
VELTO_JSON_CODEC(velto_core::config::SetupProgress);
VELTO_JSON_CODEC(velto_core::config::DictationModelChoice);
VELTO_JSON_CODEC(velto_core::config::AppConfig);
