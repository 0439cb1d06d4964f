#pragma once
// What every calendar service answers, in one form for both providers, and the one error of
// every calendar operation.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "velto_core/config/shared_values.hpp"
#include "velto_core/meeting/store/invite.hpp"

namespace velto_core::calendar {

using config::CalendarProvider;
using meeting::store::InviteResponse;
using meeting::store::Organizer;

// "Google", "Microsoft", "Apple": the form log records carry.
std::string_view log_name(CalendarProvider provider);

enum class EventKind : std::uint8_t { Default, OutOfOffice, FocusTime, WorkingLocation };

struct CalendarEntry {
  std::string id;
  std::string name;
  bool primary = false;
  friend bool operator==(const CalendarEntry&, const CalendarEntry&) = default;
};

struct EventPerson {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_self = false;
  bool resource = false;
  InviteResponse response = InviteResponse::NeedsAction;
  friend bool operator==(const EventPerson&, const EventPerson&) = default;
};

struct CalendarEvent {
  std::string calendar_id;
  std::string id;
  std::vector<EventPerson> attendees;
  std::optional<std::string> series_id;
  std::optional<std::string> title;
  std::optional<std::string> description;
  std::optional<Organizer> organizer;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  bool all_day = false;
  bool cancelled = false;
  bool attendees_omitted = false;
  CalendarProvider provider = CalendarProvider::Google;
  EventKind kind = EventKind::Default;
  friend bool operator==(const CalendarEvent&, const CalendarEvent&) = default;
};

struct CalendarSyncError {
  enum class Kind : std::uint8_t { Auth, Offline, NeedsAdmin, MissingAccess, Malformed, CalendarRemoved };
  Kind kind = Kind::Malformed;
  // Offline only: the delay the service asked for, in whole seconds.
  std::optional<std::uint64_t> retry_after;
  // CalendarRemoved only.
  std::string calendar_id;

  static CalendarSyncError auth() { return {Kind::Auth, {}, {}}; }
  static CalendarSyncError offline(std::optional<std::uint64_t> retry_after = std::nullopt) {
    return {Kind::Offline, retry_after, {}};
  }
  static CalendarSyncError needs_admin() { return {Kind::NeedsAdmin, {}, {}}; }
  static CalendarSyncError missing_access() { return {Kind::MissingAccess, {}, {}}; }
  static CalendarSyncError malformed() { return {Kind::Malformed, {}, {}}; }
  static CalendarSyncError calendar_removed(std::string id) { return {Kind::CalendarRemoved, {}, std::move(id)}; }
  friend bool operator==(const CalendarSyncError&, const CalendarSyncError&) = default;
};

// The log form: the name, "Offline { retry_after: 30s }", "CalendarRemoved { .. }" (never the id).
std::string to_text(const CalendarSyncError& error);

template <class T>
using SyncResult = std::expected<T, CalendarSyncError>;

// One connected account's calendars. Calls block (run them on a blocking worker) and may run
// at the same time from several threads.
class CalendarClient {
 public:
  virtual ~CalendarClient() = default;
  virtual CalendarProvider provider() const = 0;
  virtual SyncResult<std::string> account() = 0;
  virtual SyncResult<std::vector<CalendarEntry>> calendars() = 0;
  // The events of each calendar in the window, grouped by calendar in the order given.
  virtual SyncResult<std::vector<CalendarEvent>> events(std::span<const std::string> calendar_ids,
                                                        std::uint64_t time_min_ms, std::uint64_t time_max_ms) = 0;
  // A refresh token the provider replaced since the last call, once.
  virtual std::optional<std::string> take_rotated_refresh_token() = 0;
};

// The delay of the first "retry-after" header in whole seconds; the date form gives none.
std::optional<std::uint64_t> retry_after_delay(std::span<const std::pair<std::string, std::string>> headers);

// Trimmed; none when absent or blank.
std::optional<std::string> non_blank_text(std::optional<std::string> text);

// 1970-01-01T00:00:01.5Z; Malformed past 9999-12-31T23:59:59.999Z.
SyncResult<std::string> rfc3339_from_ms(std::uint64_t ms);

// Unix milliseconds of an RFC 3339 date-time with "Z" or a ±hh:mm offset (fraction cut to
// milliseconds), of a bare YYYY-MM-DD (midnight UTC), or of a zone-less date-time read as UTC.
std::optional<std::uint64_t> ms_from_rfc3339(std::string_view text);
std::optional<std::uint64_t> ms_from_date(std::string_view text);
std::optional<std::uint64_t> ms_from_utc_local(std::string_view text);

// Saturating time arithmetic.
constexpr std::uint64_t add_ms(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }
constexpr std::uint64_t sub_ms(std::uint64_t a, std::uint64_t b) { return a < b ? 0 : a - b; }

}  // namespace velto_core::calendar
