/*
 * Defines how the calendar view types map to JSON. Enums get a table of wire words, records a
 * table pairing each JSON key with a struct member, and the macro at the end binds each record
 * table to its type. Keys and words are spelled out as strings, so renaming a C++ member leaves
 * the JSON unchanged, while editing a string changes what the other side must read.
 */
#include "velto_app_lib/calendar/calendar_views.hpp"

// The specialisations come before the record tables because C++ requires one to be declared before
// any use that would instantiate the template for that type.
template <>
struct velto_base::json::Codec<velto_app_lib::calendar::CalendarVerb>
    : velto_base::json::EnumCodec<velto_app_lib::calendar::CalendarVerb> {
  using E = velto_app_lib::calendar::CalendarVerb;
  static constexpr std::string_view expecting = "enum CalendarVerb";
  // Wire words are in snake case, unlike the camel case record keys below: OpenSystemSettings
  // pairs with "open_system_settings". A new verb needs its own row to have a word.
  static constexpr velto_base::json::Name<E> names[] = {{"connect", E::Connect},
                                                        {"cancel", E::Cancel},
                                                        {"reconnect", E::Reconnect},
                                                        {"disconnect", E::Disconnect},
                                                        {"open_system_settings", E::OpenSystemSettings}};
};

template <>
struct velto_base::json::Codec<velto_app_lib::calendar::CalendarNotifications>
    : velto_base::json::EnumCodec<velto_app_lib::calendar::CalendarNotifications> {
  using E = velto_app_lib::calendar::CalendarNotifications;
  static constexpr std::string_view expecting = "enum CalendarNotifications";
  // CalendarState starts with NotApplicable, so "not_applicable" is the word that goes with the
  // value before anything else is set.
  static constexpr velto_base::json::Name<E> names[] = {{"granted", E::Granted},
                                                        {"denied", E::Denied},
                                                        {"not_determined", E::NotDetermined},
                                                        {"not_applicable", E::NotApplicable}};
};

template <>
struct velto_base::json::Codec<velto_app_lib::calendar::ScheduleOutcome>
    : velto_base::json::EnumCodec<velto_app_lib::calendar::ScheduleOutcome> {
  using E = velto_app_lib::calendar::ScheduleOutcome;
  static constexpr std::string_view expecting = "enum ScheduleOutcome";
  // These are not the names of ScheduleNoticeKind, the kind kept in CalendarState (Cancelled,
  // Asleep, Failed). The two are separate types, so a stored notice has to be translated before it
  // fits this table.
  static constexpr velto_base::json::Name<E> names[] = {
      {"cancelled", E::Cancelled}, {"missed", E::Missed}, {"refused", E::Refused}};
};

namespace velto_app_lib::calendar {
namespace {

namespace json = velto_base::json;

// The constant's name matters: the macro below finds a table by putting k before the exact type
// name.
constexpr auto kCalendarChoice = json::Fields{json::req("id", &CalendarChoice::id), json::req("name", &CalendarChoice::name),
                                              json::req("selected", &CalendarChoice::selected)};
constexpr auto kCalendarFactsRow = json::Fields{
    json::req("provider", &CalendarFactsRow::provider), json::req("available", &CalendarFactsRow::available),
    json::req("state", &CalendarFactsRow::state),       json::req("hint", &CalendarFactsRow::hint),
    json::req("note", &CalendarFactsRow::note),         json::req("account", &CalendarFactsRow::account),
    json::req("calendars", &CalendarFactsRow::calendars), json::req("verbs", &CalendarFactsRow::verbs),
};
// Holds just the id and the expiry. The fuller kCalendarPrompt table uses the same "promptId" key,
// so a reader can match the two by it.
constexpr auto kOpenedPrompt =
    json::Fields{json::req("promptId", &OpenedPrompt::prompt_id), json::req("expiresAtMs", &OpenedPrompt::expires_at_ms)};
// Keys are camel case where the members are snake case, so starts_at_ms is paired with
// "startsAtMs". The Ms ending tells the reader the unit.
constexpr auto kArmedRecording =
    json::Fields{json::req("choiceId", &ArmedRecording::choice_id), json::req("clock", &ArmedRecording::clock),
                 json::req("startsAtMs", &ArmedRecording::starts_at_ms)};
constexpr auto kScheduleNote = json::Fields{json::req("outcome", &ScheduleNote::outcome),
                                            json::req("sentence", &ScheduleNote::sentence), json::req("atMs", &ScheduleNote::at_ms)};
constexpr auto kScheduledView = json::Fields{json::req("armed", &ScheduledView::armed), json::req("note", &ScheduledView::note)};
constexpr auto kCalendarFacts =
    json::Fields{json::req("rows", &CalendarFacts::rows), json::req("notifications", &CalendarFacts::notifications),
                 json::req("prompt", &CalendarFacts::prompt), json::req("scheduled", &CalendarFacts::scheduled)};
// The id goes under "choiceId", the same key that kArmedRecording and kCalendarPrompt use, not
// under "id" as in kCalendarChoice.
constexpr auto kCalendarListItem =
    json::Fields{json::req("choiceId", &CalendarListItem::choice_id), json::req("start", &CalendarListItem::start),
                 json::req("title", &CalendarListItem::title), json::req("meta", &CalendarListItem::meta),
                 json::req("recurring", &CalendarListItem::recurring)};
constexpr auto kCalendarList = json::Fields{json::req("meetings", &CalendarList::meetings),
                                            json::req("status", &CalendarList::status), json::req("empty", &CalendarList::empty)};
constexpr auto kCalendarPrompt = json::Fields{
    json::req("promptId", &CalendarPrompt::prompt_id), json::req("choiceId", &CalendarPrompt::choice_id),
    json::req("title", &CalendarPrompt::title),        json::req("body", &CalendarPrompt::body),
    json::req("names", &CalendarPrompt::names),        json::req("recurring", &CalendarPrompt::recurring),
    json::req("scheduleUntilMs", &CalendarPrompt::schedule_until_ms),
};

}  // namespace
}  // namespace velto_app_lib::calendar

// For CalendarList this passes the type, the text "struct CalendarList" and the table
// kCalendarList. The tables sit in an unnamed namespace, which qualified lookup through
// velto_app_lib::calendar can see only within this source file, so the macro has to be used here.
#define VELTO_CALENDAR_RECORD(T) \
  VELTO_JSON_RECORD(velto_app_lib::calendar::T, "struct " #T, velto_app_lib::calendar::k##T)
// One line per record table, in the same order as the tables above. A table without its line here
// is never bound to its type.
VELTO_CALENDAR_RECORD(CalendarChoice)
VELTO_CALENDAR_RECORD(CalendarFactsRow)
VELTO_CALENDAR_RECORD(OpenedPrompt)
VELTO_CALENDAR_RECORD(ArmedRecording)
VELTO_CALENDAR_RECORD(ScheduleNote)
VELTO_CALENDAR_RECORD(ScheduledView)
VELTO_CALENDAR_RECORD(CalendarFacts)
VELTO_CALENDAR_RECORD(CalendarListItem)
VELTO_CALENDAR_RECORD(CalendarList)
VELTO_CALENDAR_RECORD(CalendarPrompt)
#undef VELTO_CALENDAR_RECORD
