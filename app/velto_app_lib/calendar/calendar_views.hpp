/*
 * Plain value types that carry the calendar state to the interface as JSON, followed by their
 * codecs. CalendarFacts is the outermost record: it nests the provider rows with their calendars,
 * the opened prompt and the scheduled recording. The meeting list and the full prompt are records
 * of their own. A prompt_id ties OpenedPrompt to CalendarPrompt, and a choice_id names a meeting
 * across the list, the prompt and the armed recording.
 */
#pragma once
// What the interface reads of the calendar side: the facts record ("calendar-facts-changed"
// and the account commands' reply), the lists of meetings and the opened prompt.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/config/shared_values.hpp"

namespace velto_app_lib::calendar {

using velto_core::config::CalendarProvider;

// The watcher sets Connected after a good fetch and derives the failure states from the sync
// error; it turns missing access into Denied for Apple and MissingAccess for the other providers.
// An entry in SigningIn keeps that state when a fetch ends.
enum class ConnectState : std::uint8_t {
  NotConnected = 0,
  Unavailable = 1,
  SigningIn = 2,
  Connected = 3,
  Offline = 4,
  Reconnect = 5,
  NeedsAdmin = 6,
  MissingAccess = 7,
  SignInFailed = 8,
  Denied = 9,
};

// What a row's buttons do.
enum class CalendarVerb : std::uint8_t { Connect, Cancel, Reconnect, Disconnect, OpenSystemSettings };
// Whether the desktop lets the calendar's notices through; the Linux desktop does not say.
enum class CalendarNotifications : std::uint8_t { Granted, Denied, NotDetermined, NotApplicable };
enum class ScheduleOutcome : std::uint8_t { Cancelled, Missed, Refused };

struct CalendarChoice {
  std::string id;
  std::string name;
  bool selected = false;
};

// A default-built row reads as Google, not connected and not available, so the provider has to be
// set explicitly.
struct CalendarFactsRow {
  CalendarProvider provider = CalendarProvider::Google;
  bool available = false;
  ConnectState state = ConnectState::NotConnected;
  std::string hint;
  std::optional<std::string> note;
  std::optional<std::string> account;
  std::vector<CalendarChoice> calendars;
  std::vector<CalendarVerb> verbs;
};

struct OpenedPrompt {
  std::string prompt_id;
  std::uint64_t expires_at_ms = 0;
};

struct ArmedRecording {
  std::string choice_id;
  std::string clock;
  std::uint64_t starts_at_ms = 0;
};

struct ScheduleNote {
  ScheduleOutcome outcome = ScheduleOutcome::Cancelled;
  std::string sentence;
  std::uint64_t at_ms = 0;
};

struct ScheduledView {
  std::optional<ArmedRecording> armed;
  std::optional<ScheduleNote> note;
};

struct CalendarFacts {
  std::vector<CalendarFactsRow> rows;
  CalendarNotifications notifications = CalendarNotifications::NotApplicable;
  std::optional<OpenedPrompt> prompt;
  ScheduledView scheduled;
};

struct CalendarListItem {
  std::string choice_id;
  std::string start;
  std::string title;
  std::string meta;
  bool recurring = false;
};

struct CalendarList {
  std::vector<CalendarListItem> meetings;
  std::string status;
  // An optional text, not a flag: a present but empty string still counts as present.
  std::optional<std::string> empty;
};

struct CalendarPrompt {
  std::string prompt_id;
  std::string choice_id;
  std::string title;
  std::string body;
  std::vector<std::string> names;
  bool recurring = false;
  std::optional<std::uint64_t> schedule_until_ms;
};

}  // namespace velto_app_lib::calendar

// A specialization has to stand in a namespace that encloses its template, so the codecs come
// after the calendar namespace is closed.
template <>
struct velto_base::json::Codec<velto_app_lib::calendar::ConnectState>
    : velto_base::json::EnumCodec<velto_app_lib::calendar::ConnectState> {
  using E = velto_app_lib::calendar::ConnectState;
  static constexpr std::string_view expecting = "enum CalendarConnectState";
  // These strings are the JSON form, so an enumerator can be renamed without changing the JSON,
  // but a string cannot. Each enumerator has one entry; a new state needs its own.
  static constexpr velto_base::json::Name<E> names[] = {
      {"not_connected", E::NotConnected}, {"unavailable", E::Unavailable},
      {"signing_in", E::SigningIn},       {"connected", E::Connected},
      {"offline", E::Offline},            {"reconnect", E::Reconnect},
      {"needs_admin", E::NeedsAdmin},     {"missing_access", E::MissingAccess},
      {"sign_in_failed", E::SignInFailed}, {"denied", E::Denied},
  };
};

// Nested records come before the records that hold them, for example CalendarChoice before
// CalendarFactsRow and that before CalendarFacts.
VELTO_JSON_CODEC(velto_app_lib::calendar::CalendarChoice);
VELTO_JSON_CODEC(velto_app_lib::calendar::CalendarFactsRow);
VELTO_JSON_CODEC(velto_app_lib::calendar::OpenedPrompt);
VELTO_JSON_CODEC(velto_app_lib::calendar::ArmedRecording);
VELTO_JSON_CODEC(velto_app_lib::calendar::ScheduleNote);
VELTO_JSON_CODEC(velto_app_lib::calendar::ScheduledView);
VELTO_JSON_CODEC(velto_app_lib::calendar::CalendarFacts);
VELTO_JSON_CODEC(velto_app_lib::calendar::CalendarListItem);
VELTO_JSON_CODEC(velto_app_lib::calendar::CalendarList);
VELTO_JSON_CODEC(velto_app_lib::calendar::CalendarPrompt);
