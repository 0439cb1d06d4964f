/*
 * Turns signal values into text in two forms: snake_case for telemetry and a debug print for the
 * log. For usage and calendar signals both start from the same tables of names, indexed by the
 * enumerator's number; the debug form passes the text through camel and adds variant and field
 * names. A changed table entry therefore changes both forms. There is no state, and the returned
 * views point at string literals, so they stay valid for the whole run.
 */
#include "velto_core/telemetry/signals.hpp"

#include <array>
#include <cctype>

#include <fmt/format.h>

#include "velto_core/config/app_config.hpp"
#include "velto_core/config/shared_values.hpp"

namespace velto_core::telemetry {
namespace {

// Uses the enumerator's number as the index, with no range check, so a table must hold a text for
// each enumerator in the order of declaration. ToolOutcome::Wiping is 2 and gives "wiping". A
// table with too few entries still compiles: the rest are empty texts.
template <class E, std::size_t N>
std::string_view pick(const std::array<std::string_view, N>& names, E v) {
  return names[static_cast<std::size_t>(v)];
}

constexpr std::array<std::string_view, 3> kTools{"list_meetings", "get_meeting", "get_transcript"};
constexpr std::array<std::string_view, 8> kToolOutcomes{"ok",         "access_off", "wiping",       "not_shared",
                                                        "no_meeting", "bad_cursor", "both_filters", "unreadable"};
// Has no entry for a missing client: that case is an empty optional, which signal_text handles.
constexpr std::array<std::string_view, 5> kClients{"claude_desktop", "claude_code", "codex", "cursor", "vs_code"};
constexpr std::array<std::string_view, 4> kConnectResults{"connected", "repaired", "reconnected", "removed"};
constexpr std::array<std::string_view, 9> kFeatures{"markdown_clean", "repaste",    "meeting_export",
                                                    "project_set",    "voice_saved", "meeting_description",
                                                    "model_added",    "paste_check", "try_from_home"};
// Follows config::SetupStep, whose enumerators are listed in the config headers, so a step added
// there needs its text here at the same position. kClients and kProviders depend on config types
// in the same way.
constexpr std::array<std::string_view, 6> kScreens{"welcome", "dictation_and_meetings", "models",
                                                   "keys",    "try_it",                 "how_to_use"};
constexpr std::array<std::string_view, 6> kStepEvents{"reached", "next", "back", "later", "resumed", "skipped"};
constexpr std::array<std::string_view, 7> kTryResults{"arrived",  "not_arrived", "clipboard", "recovered_manually",
                                                      "no_speech", "failed",      "skipped"};
constexpr std::array<std::string_view, 3> kPermissions{"microphone", "accessibility", "meeting_audio"};
constexpr std::array<std::string_view, 7> kPermissionStates{"granted", "denied", "restricted", "not_asked",
                                                            "working", "silent", "untested"};
constexpr std::array<std::string_view, 3> kTiers{"dictation", "cleanup", "meeting_notes"};
constexpr std::array<std::string_view, 5> kDownloadResults{"ready", "ready_after_retry", "failed", "not_offered",
                                                           "short_on_space"};
constexpr std::array<std::string_view, 7> kPromptResults{"start", "opened",  "not_now",      "mute_series",
                                                         "stale", "expired", "not_permitted"};
constexpr std::array<std::string_view, 3> kProviders{"google", "microsoft", "apple"};
constexpr std::array<std::string_view, 7> kConnectionResults{"connected",    "denied", "needs_admin",
                                                             "missing_access", "failed", "reconnect_needed",
                                                             "disconnected"};
constexpr std::array<std::string_view, 2> kSurfaces{"today_list", "link"};
constexpr std::array<std::string_view, 5> kPickResults{"chosen", "started", "linked", "cleared", "refused"};
constexpr std::array<std::string_view, 6> kScheduleResults{"armed", "fired", "cancelled", "replaced", "missed", "refused"};
// This table and the next have no signal_text overload; in this file only the debug form of a
// speed check reads them.
constexpr std::array<std::string_view, 5> kBackends{"cpu", "vulkan", "metal", "cuda", "rocm"};
constexpr std::array<std::string_view, 4> kVerdicts{"meets", "cleanup_to_small", "move_up", "stays"};

// "access_off" -> "AccessOff".
std::string camel(std::string_view text) {
  std::string out;
  // Starts true so that the first letter is raised as well. An underscore is dropped and marks the
  // character after it: "vs_code" gives "VsCode".
  bool upper = true;
  for (const char c : text) {
    if (c == '_') {
      upper = true;
      continue;
    }
    // toupper takes an int that must fit unsigned char, so a char that may be negative has to be
    // cast first.
    out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return out;
}

// The renderer is a plain function pointer and must take exactly const T&; debug_u64 therefore
// wraps std::to_string, which is overloaded and takes its argument by value. 800 gives
// "Some(800)", an empty optional "None".
template <class T>
std::string debug_optional(const std::optional<T>& v, std::string (*show)(const T&)) {
  return v ? "Some(" + show(*v) + ")" : "None";
}

std::string debug_u64(const std::uint64_t& v) { return std::to_string(v); }
std::string debug_client(const AssistantClient& v) { return camel(pick(kClients, v)); }

// Each alternative has its own fields, so if constexpr picks the branch and the others are not
// compiled for that type. The last else is Download; a new alternative needs a branch before it.
// Doubled braces print as single ones: "Step { screen: Welcome, event: Next }".
std::string debug_setup(const SetupSignal& s) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, SetupSignal::Step>) {
          return fmt::format("Step {{ screen: {}, event: {} }}", camel(signal_text(v.screen)), camel(signal_text(v.event)));
        } else if constexpr (std::is_same_v<V, SetupSignal::Try>) {
          return fmt::format("Try {{ result: {} }}", camel(signal_text(v.result)));
        } else if constexpr (std::is_same_v<V, SetupSignal::Permission>) {
          return fmt::format("Permission {{ permission: {}, state: {} }}", camel(signal_text(v.permission)),
                             camel(signal_text(v.state)));
        } else {
          return fmt::format("Download {{ tier: {}, result: {} }}", camel(signal_text(v.tier)),
                             camel(signal_text(v.result)));
        }
      },
      s.value);
}

// A text as a debug print shows it: in double quotes, with backslash escapes.
std::string debug_string(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // Only the extra backslash goes in here; the character itself follows at the end of the loop.
    if (c == '"' || c == '\\') out += '\\';
    // A newline becomes a backslash and an n, so it cannot break the line of output; the continue
    // keeps the raw character out.
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string_view signal_text(AssistantTool v) { return pick(kTools, v); }
std::string_view signal_text(ToolOutcome v) { return pick(kToolOutcomes, v); }
// A plain AssistantClient converts to the optional, so this one overload serves both kinds of
// field. Other enum classes do not convert to it, so they still reach their own tables.
std::string_view signal_text(std::optional<AssistantClient> v) { return v ? pick(kClients, *v) : "other"; }
std::string_view signal_text(ConnectResult v) { return pick(kConnectResults, v); }
std::string_view signal_text(FeatureUse v) { return pick(kFeatures, v); }
std::string_view signal_text(config::SetupStep v) { return pick(kScreens, v); }
std::string_view signal_text(StepEvent v) { return pick(kStepEvents, v); }
std::string_view signal_text(TryResult v) { return pick(kTryResults, v); }
std::string_view signal_text(SetupPermission v) { return pick(kPermissions, v); }
std::string_view signal_text(PermissionState v) { return pick(kPermissionStates, v); }
std::string_view signal_text(ModelTier v) { return pick(kTiers, v); }
std::string_view signal_text(DownloadResult v) { return pick(kDownloadResults, v); }
std::string_view signal_text(CalendarPromptResult v) { return pick(kPromptResults, v); }
std::string_view signal_text(config::CalendarProvider v) { return pick(kProviders, v); }
std::string_view signal_text(ConnectionResult v) { return pick(kConnectionResults, v); }
std::string_view signal_text(PickSurface v) { return pick(kSurfaces, v); }
std::string_view signal_text(PickResult v) { return pick(kPickResults, v); }
std::string_view signal_text(ScheduleResult v) { return pick(kScheduleResults, v); }

// A call without a client prints "client: None" here, whereas telemetry writes "other". A setup
// signal is nested: "Setup(Try { result: Arrived })".
std::string debug_text(const UsageSignal& signal) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, UsageSignal::ToolCall>) {
          return fmt::format("ToolCall {{ tool: {}, outcome: {}, client: {} }}", camel(signal_text(v.tool)),
                             camel(signal_text(v.outcome)), debug_optional(v.client, debug_client));
        } else if constexpr (std::is_same_v<V, UsageSignal::Connect>) {
          return fmt::format("Connect {{ client: {}, result: {} }}", debug_client(v.client), camel(signal_text(v.result)));
        } else if constexpr (std::is_same_v<V, UsageSignal::Feature>) {
          return fmt::format("Feature({})", camel(signal_text(v.use)));
        } else {
          return fmt::format("Setup({})", debug_setup(v.signal));
        }
      },
      signal.value);
}

// The last else reads only v.result, so a new alternative with a field of that name could compile
// there and print as Schedule; give it its own branch first.
std::string debug_text(const CalendarSignal& signal) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, CalendarSignal::Prompt>) {
          return fmt::format("Prompt({})", camel(signal_text(v.result)));
        } else if constexpr (std::is_same_v<V, CalendarSignal::Connection>) {
          return fmt::format("Connection {{ provider: {}, result: {} }}", camel(signal_text(v.provider)),
                             camel(signal_text(v.result)));
        } else if constexpr (std::is_same_v<V, CalendarSignal::Pick>) {
          return fmt::format("Pick {{ surface: {}, result: {} }}", camel(signal_text(v.surface)),
                             camel(signal_text(v.result)));
        } else {
          return fmt::format("Schedule({})", camel(signal_text(v.result)));
        }
      },
      signal.value);
}

// model and prompt are free text and are therefore quoted and escaped; the other fields are names
// from fixed sets, or figures. With 800 for the short measurement and none for the long one, the
// timing reads "(Some(800), None)".
std::string debug_text(const SpeedCheckReport& r) {
  return fmt::format(
      "SpeedCheckReport {{ profile: {}, size: {}, model: {}, prompt: {}, backend: {}, timing: ({}, {}), verdict: {} }}",
      camel(trace::name_of(r.profile)), camel(velto_base::json::name_of(r.size)), debug_string(r.model), debug_string(r.prompt),
      camel(pick(kBackends, r.backend)), debug_optional(r.short_ms, debug_u64), debug_optional(r.long_ms, debug_u64),
      camel(pick(kVerdicts, r.verdict)));
}

}  // namespace velto_core::telemetry
