#pragma once
// The small product signals that reach the trace sink beside whole trace records: a use of an
// application feature, a calendar interaction and the outcome of a local speed check. They are
// plain values; the log sink writes their debug form, telemetry their texts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "velto_core/trace/values.hpp"

namespace velto_core::config {
// The settings' value sets (shared_values.hpp, app_config.hpp).
enum class AssistantClient : std::uint8_t;
enum class CalendarProvider : std::uint8_t;
enum class LocalCleanupSize : std::uint8_t;
enum class SetupStep : std::uint8_t;
}  // namespace velto_core::config

namespace velto_core::telemetry {

enum class AssistantTool : std::uint8_t { ListMeetings, GetMeeting, GetTranscript };
enum class ToolOutcome : std::uint8_t { Ok, AccessOff, Wiping, NotShared, NoMeeting, BadCursor, BothFilters, Unreadable };
using config::AssistantClient;
enum class ConnectResult : std::uint8_t { Connected, Repaired, Reconnected, Removed };
enum class FeatureUse : std::uint8_t {
  MarkdownClean,
  Repaste,
  MeetingExport,
  ProjectSet,
  VoiceSaved,
  MeetingDescription,
  ModelAdded,
  PasteCheck,
  TryFromHome,
};
enum class StepEvent : std::uint8_t { Reached, Next, Back, Later, Resumed, Skipped };
enum class TryResult : std::uint8_t { Arrived, NotArrived, Clipboard, RecoveredManually, NoSpeech, Failed, Skipped };
enum class SetupPermission : std::uint8_t { Microphone, Accessibility, MeetingAudio };
enum class PermissionState : std::uint8_t { Granted, Denied, Restricted, NotAsked, Working, Silent, Untested };
enum class ModelTier : std::uint8_t { Dictation, Cleanup, MeetingNotes };
enum class DownloadResult : std::uint8_t { Ready, ReadyAfterRetry, Failed, NotOffered, ShortOnSpace };
enum class CalendarPromptResult : std::uint8_t { Start, Opened, NotNow, MuteSeries, Stale, Expired, NotPermitted };
enum class ConnectionResult : std::uint8_t {
  Connected,
  Denied,
  NeedsAdmin,
  MissingAccess,
  Failed,
  ReconnectNeeded,
  Disconnected,
};
enum class PickSurface : std::uint8_t { TodayList, Link };
enum class PickResult : std::uint8_t { Chosen, Started, Linked, Cleared, Refused };
enum class ScheduleResult : std::uint8_t { Armed, Fired, Cancelled, Replaced, Missed, Refused };

// The text telemetry writes for a value ("list_meetings", "access_off"...); no client is "other".
std::string_view signal_text(AssistantTool v);
std::string_view signal_text(ToolOutcome v);
std::string_view signal_text(std::optional<AssistantClient> v);
std::string_view signal_text(ConnectResult v);
std::string_view signal_text(FeatureUse v);
std::string_view signal_text(config::SetupStep v);
std::string_view signal_text(StepEvent v);
std::string_view signal_text(TryResult v);
std::string_view signal_text(SetupPermission v);
std::string_view signal_text(PermissionState v);
std::string_view signal_text(ModelTier v);
std::string_view signal_text(DownloadResult v);
std::string_view signal_text(CalendarPromptResult v);
std::string_view signal_text(config::CalendarProvider v);
std::string_view signal_text(ConnectionResult v);
std::string_view signal_text(PickSurface v);
std::string_view signal_text(PickResult v);
std::string_view signal_text(ScheduleResult v);

struct SetupSignal {
  struct Step {
    config::SetupStep screen;
    StepEvent event;
  };
  struct Try {
    TryResult result;
  };
  struct Permission {
    SetupPermission permission;
    PermissionState state;
  };
  struct Download {
    ModelTier tier;
    DownloadResult result;
  };
  std::variant<Step, Try, Permission, Download> value;
};

struct UsageSignal {
  struct ToolCall {
    AssistantTool tool;
    ToolOutcome outcome;
    std::optional<AssistantClient> client;
  };
  struct Connect {
    AssistantClient client;
    ConnectResult result;
  };
  struct Feature {
    FeatureUse use;
  };
  struct Setup {
    SetupSignal signal;
  };
  std::variant<ToolCall, Connect, Feature, Setup> value;
};

struct CalendarSignal {
  struct Prompt {
    CalendarPromptResult result;
  };
  struct Connection {
    config::CalendarProvider provider;
    ConnectionResult result;
  };
  struct Pick {
    PickSurface surface;
    PickResult result;
  };
  struct Schedule {
    ScheduleResult result;
  };
  std::variant<Prompt, Connection, Pick, Schedule> value;
};

enum class ComputeBackend : std::uint8_t { Cpu, Vulkan, Metal, Cuda, Rocm };
enum class SpeedVerdict : std::uint8_t { Meets, CleanupToSmall, MoveUp, Stays };

// The outcome of one background speed check of the local cleanup model.
struct SpeedCheckReport {
  trace::LocalProfileLevel profile = trace::LocalProfileLevel::Low;
  config::LocalCleanupSize size{};  // small
  std::string model;
  std::string prompt;
  ComputeBackend backend = ComputeBackend::Cpu;
  // The short and the long measurement, milliseconds.
  std::optional<std::uint64_t> short_ms;
  std::optional<std::uint64_t> long_ms;
  SpeedVerdict verdict = SpeedVerdict::Stays;
};

// Diagnostic renderings: the variant name, then its fields in braces or its one value in
// parentheses; values in UpperCamelCase (`ToolCall { tool: ListMeetings, ... }`, `Feature(Repaste)`).
std::string debug_text(const UsageSignal& signal);
std::string debug_text(const CalendarSignal& signal);
std::string debug_text(const SpeedCheckReport& report);

}  // namespace velto_core::telemetry
