/*
 * Turns enum values into JSON names and back. Each VELTO_CHOICE line gives an enum its Choice
 * table; the typed read_choice and choice_name pass that table to the shared functions in detail,
 * which work on plain bytes. The codec structs wrap these two for single, optional and list
 * members of a record. An enumerator's ordinal and the number in its table row have to agree, and
 * nothing here checks that at compile time.
 */
#pragma once
// The closed value sets the interface exchanges by name: what each is called on the wire, in
// ordinal order, and the one reader and writer every set shares.
//
// A value travels as its name, a JSON string, or as an object whose one member is named after
// it and holds null. Names are compared byte for byte. A set's value is its one-byte ordinal.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "velto_base/json/codec.hpp"
#include "velto_core/config/app_config.hpp"
#include "velto_core/meeting/store/action_item.hpp"
#include "velto_core/telemetry/signals.hpp"
#include "velto_core/trace/values.hpp"
#include "velto_app_lib/records/app_page.hpp"

namespace velto_core::llm::endpoint_probe {
// With its underlying type fixed, the enum is complete from this line alone, so it can be cast and
// given a table without including the probe's header.
enum class ProbeFailure : std::uint8_t;
}

namespace velto_app_lib::records {

namespace json = velto_base::json;

// One row of a set's table. The value is the enumerator's ordinal as a byte, so rows of different
// enums share one type and detail needs no templates. The text is a view; the tables below point
// it at string literals, which live as long as the program.
struct ChoiceName {
  std::string_view text;
  std::uint8_t value;
  bool alias = false;  // accepted when read, never written
};

// Each set supplies `names`: every accepted name, in the order the refusal lists them.
template <class E>
struct Choice;

namespace detail {
[[nodiscard]] json::Result<std::uint8_t> read_choice(const json::Value& v, std::span<const ChoiceName> names);
std::string_view choice_name(std::uint8_t value, std::span<const ChoiceName> names);
}  // namespace detail

// The cast sees only ordinals found in E's table, since detail returns a row's value or an error.
// For example "not_now" matches the row with 1 and becomes CalendarPromptAnswer::NotNow.
template <class E>
[[nodiscard]] json::Result<E> read_choice(const json::Value& v) {
  auto r = detail::read_choice(v, Choice<E>::names);
  if (!r) return std::unexpected(std::move(r.error()));
  return static_cast<E>(*r);
}

// The value by its name alone; the unlisted-name error otherwise.
template <class E>
[[nodiscard]] json::Result<E> choice_from_name(std::string_view name) {
  // Wrapping the name as a JSON string sends it down the same path as a parsed value, so aliases
  // are accepted here too: open_ai gives the same provider as openai. The error's position is that
  // of the temporary value, not of a document the name came from.
  return read_choice<E>(json::Value::string(std::string(name)));
}

// Gives the canonical name, never an alias. An ordinal without a row gives an empty view, which
// the codecs pass on to the writer as an empty string, so a new enumerator needs its row before it
// is written.
template <class E>
std::string_view choice_name(E e) {
  return detail::choice_name(static_cast<std::uint8_t>(e), Choice<E>::names);
}

// A member codec for records and argument records: json::req<ChoiceCodec<E>>("mode", &X::mode).
template <class E>
struct ChoiceCodec {
  [[nodiscard]] static json::Result<E> read(const json::Value& v) { return read_choice<E>(v); }
  static void write(json::Writer& w, E e) { w.string(choice_name(e)); }
};

// The same for an optional value: null is none.
template <class E>
struct OptionalChoiceCodec {
  // Null is handled before read_choice, which would refuse it as neither string nor object. Other
  // input has to name a value, so an unknown name is an error and doesn't turn into none.
  [[nodiscard]] static json::Result<std::optional<E>> read(const json::Value& v) {
    if (v.is_null()) return std::optional<E>{};
    auto r = read_choice<E>(v);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::optional<E>(*r);
  }
  static void write(json::Writer& w, const std::optional<E>& e) {
    if (e) {
      w.string(choice_name(*e));
    } else {
      w.null();
    }
  }
};

// A list of values: [E, ...].
template <class E>
struct ChoiceListCodec {
  // The first refused item ends the read and its error is returned, so a caller never gets a
  // shortened list. An empty array gives an empty list; order and duplicates are kept.
  [[nodiscard]] static json::Result<std::vector<E>> read(const json::Value& v) {
    if (!v.is_array()) return std::unexpected(json::invalid_type(v, "a sequence"));
    std::vector<E> out;
    for (const auto& item : v.items()) {
      auto r = read_choice<E>(item);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(*r);
    }
    return out;
  }
  static void write(json::Writer& w, const std::vector<E>& xs) {
    w.begin_array();
    for (E e : xs) w.string(choice_name(e));
    w.end_array();
  }
};

// ---- the sets the interface sends as arguments ----

using CleanupMode = velto_core::config::CleanupMode;
using CleanupProvider = velto_core::config::CloudProvider;
using MeetingAssistantAccess = velto_core::config::MeetingAssistantAccess;
using AssistantClient = velto_core::config::AssistantClient;
using HoldToTalkKey = velto_core::config::HoldToTalkKey;
using MeetingAudioRetention = velto_core::config::MeetingAudioRetention;
using CalendarProvider = velto_core::config::CalendarProvider;
using SetupStep = velto_core::config::SetupStep;
using ActionItemState = velto_core::meeting::store::ActionItemState;
using ComputeBackend = velto_core::telemetry::ComputeBackend;
using SpeedVerdict = velto_core::telemetry::SpeedVerdict;

// Enumerators are numbered from 0 by position, and the tables further down repeat those numbers.
// Inserting or moving one shifts the ones after it, and their rows have to change with it.
enum class AssistantAction : std::uint8_t { Connect, Remove, Repair, Reconnect, Forget };
enum class SystemPane : std::uint8_t { Microphone, Accessibility, Notifications, MeetingAudio, Calendars, Keyboard, Storage };
enum class CalendarPromptAnswer : std::uint8_t { Start, NotNow, MuteSeries };
enum class FeatureIcon : std::uint8_t { Server, Notes, Check, Mic, Bolt, Sparkle, Shield, Bell, Home, Calendar, Record };

// ---- the sets only the core writes ----

enum class PasteCombo : std::uint8_t { Standard, TerminalCtrlShiftV };
enum class MeetingNotesRoute : std::uint8_t { Local, Cloud, OwnServer, Unavailable };
enum class LocalCleanupSize : std::uint8_t { Small, Large };
enum class MeetingListState : std::uint8_t { Recording, Processing, Complete, Interrupted };
enum class NotesState : std::uint8_t { NotRun, Pending, Writing, Written, Interrupted, Failed, ModelMissing, MemoryTooLow };
enum class TrackKind : std::uint8_t { Microphone, Loopback };
// The system's output is the "loopback" track on the pages.
constexpr TrackKind track_kind(velto_core::trace::MeetingTrack track) {
  // Anything but Microphone becomes Loopback, so a track added to MeetingTrack would show as
  // loopback until it is handled here.
  return track == velto_core::trace::MeetingTrack::Microphone ? TrackKind::Microphone : TrackKind::Loopback;
}
enum class GapKind : std::uint8_t { CaptureLoss, Silent, ConsumerLoss, Paused };
enum class GapRepair : std::uint8_t { Pending, Repaired, PartlyRepaired, NotRecovered };
enum class SpeakerBand : std::uint8_t { Identified, Suggested, Unknown, Me };
enum class LevelState : std::uint8_t { Silent, Quiet, Good, Loud };
// Separate from velto_core::telemetry::PermissionState, which has its own table below with other
// numbers: denied is 2 here and 1 there, so one can't be cast to the other.
enum class PermissionState : std::uint8_t { Granted, GrantedNoDevice, Denied, Restricted, NotDetermined, Unknown };
enum class PermissionFix : std::uint8_t { OpenSettings, Request, Test, TestAgain };
enum class NoSoundReason : std::uint8_t { Silence, NoSignal };
enum class DictationOutcome : std::uint8_t { Pasted, ClipboardFallback, Failed, CleanupOnly, NoSpeech };
enum class ClientConnectionState : std::uint8_t {
  NotInstalled,
  NotConnected,
  NeedsRestart,
  Connected,
  StalePath,
  Missing,
  Unreadable,
  Opened,
  Unchecked,
};
// The own server's probe failures; the last one says that the key was withheld from plain http.
using OwnServerProbeFailure = velto_core::llm::endpoint_probe::ProbeFailure;

// Specializes Choice for E with its rows. The preprocessor splits the braced rows at their commas,
// and __VA_ARGS__ puts them back together. An enum without such a line fails to compile when it is
// read or written, as the primary template is only declared.
#define VELTO_CHOICE(E, ...)                                  \
  template <>                                                 \
  struct Choice<E> {                                          \
    static constexpr ChoiceName names[] = {__VA_ARGS__};      \
  }

VELTO_CHOICE(CleanupMode, {"off", 0}, {"local", 1}, {"cloud", 2}, {"own_server", 3});
// Each alias stands beside its name, in byte order, as the refusal lists them.
VELTO_CHOICE(CleanupProvider, {"open_router", 0, true}, {"openrouter", 0}, {"open_ai", 1, true}, {"openai", 1},
             {"anthropic", 2});
VELTO_CHOICE(MeetingAssistantAccess, {"off", 0}, {"read_only", 1}, {"read_write", 2});
VELTO_CHOICE(AssistantClient, {"claude_desktop", 0}, {"claude_code", 1}, {"codex", 2}, {"cursor", 3}, {"vs_code", 4});
VELTO_CHOICE(AssistantAction, {"connect", 0}, {"remove", 1}, {"repair", 2}, {"reconnect", 3}, {"forget", 4});
// Spelling is per set: meetingAudio here, but meeting_audio in SetupPermission. The lookup ignores
// neither case nor underscores, so a name can't be carried from one table to the other.
VELTO_CHOICE(SystemPane, {"microphone", 0}, {"accessibility", 1}, {"notifications", 2}, {"meetingAudio", 3},
             {"calendars", 4}, {"keyboard", 5}, {"storage", 6});
VELTO_CHOICE(ActionItemState, {"candidate", 0}, {"confirmed", 1}, {"done", 2}, {"rejected", 3});
VELTO_CHOICE(HoldToTalkKey, {"fn", 0}, {"right_ctrl", 1}, {"right_alt", 2}, {"numpad_enter", 3});
VELTO_CHOICE(MeetingAudioRetention, {"after_processing", 0}, {"thirty_days", 1}, {"ninety_days", 2}, {"until_deleted", 3});
VELTO_CHOICE(CalendarProvider, {"google", 0}, {"microsoft", 1}, {"apple", 2});
VELTO_CHOICE(CalendarPromptAnswer, {"start", 0}, {"not_now", 1}, {"mute_series", 2});
VELTO_CHOICE(SetupStep, {"welcome", 0}, {"dictation_and_meetings", 1}, {"models", 2}, {"keys", 3}, {"try_it", 4},
             {"how_to_use", 5});
// The numbers follow the order of AppPage, which starts at 0: MeetingsPast is the sixth page and
// so 5. This table also serves the standalone codec at the end.
VELTO_CHOICE(AppPage, {"home", 0}, {"dictation_history", 1}, {"dictation_words", 2}, {"dictation_settings", 3},
             {"meetings_recorder", 4}, {"meetings_past", 5}, {"meetings_voices", 6}, {"meetings_settings", 7},
             {"settings_general", 8}, {"settings_devices", 9}, {"settings_models", 10}, {"settings_integrations", 11},
             {"settings_privacy", 12}, {"settings_about", 13});
VELTO_CHOICE(FeatureIcon, {"server", 0}, {"notes", 1}, {"check", 2}, {"mic", 3}, {"bolt", 4}, {"sparkle", 5},
             {"shield", 6}, {"bell", 7}, {"home", 8}, {"calendar", 9}, {"record", 10});
VELTO_CHOICE(ComputeBackend, {"cpu", 0}, {"vulkan", 1}, {"metal", 2}, {"cuda", 3}, {"rocm", 4});
VELTO_CHOICE(SpeedVerdict, {"meets", 0}, {"cleanup_to_small", 1}, {"move_up", 2}, {"stays", 3});
VELTO_CHOICE(PasteCombo, {"standard", 0}, {"terminal_ctrl_shift_v", 1});
VELTO_CHOICE(MeetingNotesRoute, {"local", 0}, {"cloud", 1}, {"own_server", 2}, {"unavailable", 3});
VELTO_CHOICE(LocalCleanupSize, {"small", 0}, {"large", 1});
VELTO_CHOICE(MeetingListState, {"recording", 0}, {"processing", 1}, {"complete", 2}, {"interrupted", 3});
VELTO_CHOICE(NotesState, {"not_run", 0}, {"pending", 1}, {"writing", 2}, {"written", 3}, {"interrupted", 4},
             {"failed", 5}, {"model_missing", 6}, {"memory_too_low", 7});
VELTO_CHOICE(TrackKind, {"microphone", 0}, {"loopback", 1});
VELTO_CHOICE(GapKind, {"capture_loss", 0}, {"silent", 1}, {"consumer_loss", 2}, {"paused", 3});
VELTO_CHOICE(GapRepair, {"pending", 0}, {"repaired", 1}, {"partly_repaired", 2}, {"not_recovered", 3});
VELTO_CHOICE(SpeakerBand, {"identified", 0}, {"suggested", 1}, {"unknown", 2}, {"me", 3});
VELTO_CHOICE(LevelState, {"silent", 0}, {"quiet", 1}, {"good", 2}, {"loud", 3});
VELTO_CHOICE(PermissionState, {"granted", 0}, {"granted_no_device", 1}, {"denied", 2}, {"restricted", 3},
             {"not_determined", 4}, {"unknown", 5});
VELTO_CHOICE(PermissionFix, {"openSettings", 0}, {"request", 1}, {"test", 2}, {"testAgain", 3});
VELTO_CHOICE(NoSoundReason, {"silence", 0}, {"no_signal", 1});
VELTO_CHOICE(DictationOutcome, {"pasted", 0}, {"clipboard_fallback", 1}, {"failed", 2}, {"cleanup_only", 3},
             {"no_speech", 4});
VELTO_CHOICE(ClientConnectionState, {"notInstalled", 0}, {"notConnected", 1}, {"needsRestart", 2}, {"connected", 3},
             {"stalePath", 4}, {"missing", 5}, {"unreadable", 6}, {"opened", 7}, {"unchecked", 8});
// This header only forward-declares ProbeFailure, so the rows rest on bare numbers. A change to
// the order of that enum has to be repeated here.
VELTO_CHOICE(OwnServerProbeFailure, {"invalidUrl", 0}, {"unreachable", 1}, {"timeout", 2}, {"unauthorized", 3},
             {"noModel", 4}, {"modelNotFound", 5}, {"notOpenAiCompatible", 6}, {"structuredOutputUnsupported", 7},
             {"plainHttpKeyWithheld", 8}, {"answerTooLarge", 9});
// The setup signal's fields.
VELTO_CHOICE(velto_core::telemetry::StepEvent, {"reached", 0}, {"next", 1}, {"back", 2}, {"later", 3}, {"resumed", 4},
             {"skipped", 5});
VELTO_CHOICE(velto_core::telemetry::TryResult, {"arrived", 0}, {"not_arrived", 1}, {"clipboard", 2},
             {"recovered_manually", 3}, {"no_speech", 4}, {"failed", 5}, {"skipped", 6});
VELTO_CHOICE(velto_core::telemetry::SetupPermission, {"microphone", 0}, {"accessibility", 1}, {"meeting_audio", 2});
// This telemetry enum carries no alias, so its qualified name is passed. A plain PermissionState
// would mean the records' own enum and specialize it a second time, which doesn't compile.
VELTO_CHOICE(velto_core::telemetry::PermissionState, {"granted", 0}, {"denied", 1}, {"restricted", 2}, {"not_asked", 3},
             {"working", 4}, {"silent", 5}, {"untested", 6});
VELTO_CHOICE(velto_core::telemetry::ModelTier, {"dictation", 0}, {"cleanup", 1}, {"meeting_notes", 2});
VELTO_CHOICE(velto_core::telemetry::DownloadResult, {"ready", 0}, {"ready_after_retry", 1}, {"failed", 2},
             {"not_offered", 3}, {"short_on_space", 4});

#undef VELTO_CHOICE

}  // namespace velto_app_lib::records

// A page on its own (the "app-navigate" event), by its name.
template <>
struct velto_base::json::Codec<velto_app_lib::records::AppPage>
    : velto_app_lib::records::ChoiceCodec<velto_app_lib::records::AppPage> {
  // The base supplies read and write, so a page sent on its own and one inside a record share
  // their names and refusals.
  static constexpr std::string_view expecting = "enum AppPage";
};
