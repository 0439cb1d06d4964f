/*
 * Binds the JSON keys of Google Calendar and Microsoft Graph answers to the members of the wire
 * structs. Each record has one constexpr table of key and member pairs, and the macro lines at the
 * end attach that table to its struct. Larger records refer to smaller ones through their members:
 * a page holds events, and an event holds times and people. The tables only describe shape; no
 * value is interpreted here.
 */
#include "velto_core/calendar/wire_records.hpp"

namespace json = velto_base::json;
namespace gw = velto_core::calendar::google_wire;
namespace mw = velto_core::calendar::graph_wire;

// In the positional form a record may end early only where every member left off is a flag or
// a list; optional texts and records must stand.
namespace {

// Both keys are optional because Google sends one or the other: "dateTime" for a timed event,
// "date" for an all-day one. A time with neither still fits this table, so code using the record
// must cope with both being absent.
constexpr auto kGoogleTime = json::Fields{
    json::pos_req(json::opt("dateTime", &gw::Time::date_time)),
    json::pos_req(json::opt("date", &gw::Time::date)),
};
// The two flags may be missing from an object, but in the positional form they cannot be left off,
// because the response status after them must stand.
constexpr auto kGooglePerson = json::Fields{
    json::pos_req(json::opt("email", &gw::Person::email)),
    json::pos_req(json::opt("displayName", &gw::Person::display_name)),
    json::opt("self", &gw::Person::self),
    json::opt("resource", &gw::Person::resource),
    json::pos_req(json::opt("responseStatus", &gw::Person::response_status)),
};
// The order of entries is part of the positional form, so a new key in the middle shifts the ones
// behind it. Of all the members only the attendees can be left off the end: "attendeesOmitted" is
// a flag too, but the organizer follows it and must stand.
constexpr auto kGoogleEvent = json::Fields{
    json::req("id", &gw::Event::id),
    json::pos_req(json::opt("status", &gw::Event::status)),
    json::pos_req(json::opt("summary", &gw::Event::summary)),
    json::pos_req(json::opt("description", &gw::Event::description)),
    json::req("start", &gw::Event::start),
    json::req("end", &gw::Event::end),
    json::pos_req(json::opt("recurringEventId", &gw::Event::recurring_event_id)),
    json::pos_req(json::opt("eventType", &gw::Event::event_type)),
    json::opt("attendeesOmitted", &gw::Event::attendees_omitted),
    json::pos_req(json::opt("organizer", &gw::Event::organizer)),
    json::opt("attendees", &gw::Event::attendees),
};
// Here the flag comes last, so a positional record may stop after the override name.
constexpr auto kGoogleCalendar = json::Fields{
    json::req("id", &gw::Calendar::id),
    json::pos_req(json::opt("summary", &gw::Calendar::summary)),
    json::pos_req(json::opt("summaryOverride", &gw::Calendar::summary_override)),
    json::opt("primary", &gw::Calendar::primary),
};
// The list may be absent, as on a page with no items, and the token is optional as an object key
// because the last page has none.
constexpr auto kGoogleEventPage = json::Fields{
    json::opt("items", &gw::EventPage::items),
    json::pos_req(json::opt("nextPageToken", &gw::EventPage::next_page_token)),
};
constexpr auto kGoogleCalendarPage = json::Fields{
    json::opt("items", &gw::CalendarPage::items),
    json::pos_req(json::opt("nextPageToken", &gw::CalendarPage::next_page_token)),
};

// Unlike Google's time, the date-time is required, and the zone travels beside it as a text of its
// own. Whoever reads the time has to look at both.
constexpr auto kGraphTime = json::Fields{
    json::req("dateTime", &mw::Time::date_time),
    json::pos_req(json::opt("timeZone", &mw::Time::time_zone)),
};
constexpr auto kGraphBody = json::Fields{json::pos_req(json::opt("content", &mw::Body::content))};
constexpr auto kGraphStatus = json::Fields{json::pos_req(json::opt("response", &mw::Status::response))};
constexpr auto kGraphAddress = json::Fields{
    json::pos_req(json::opt("name", &mw::Address::name)),
    json::pos_req(json::opt("address", &mw::Address::address)),
};
// Graph wraps a person's name and address in an "emailAddress" record, so reaching the address
// takes two steps, either of which may be absent.
constexpr auto kGraphRecipient = json::Fields{json::pos_req(json::opt("emailAddress", &mw::Recipient::email_address))};
// The answer to an invitation is nested as well: "status" holds a record whose "response" is the
// text.
constexpr auto kGraphAttendee = json::Fields{
    json::pos_req(json::opt("type", &mw::Attendee::type)),
    json::pos_req(json::opt("status", &mw::Attendee::status)),
    json::pos_req(json::opt("emailAddress", &mw::Attendee::email_address)),
};
// Where Google's all-day events show in the form of their times, Graph has the flag "isAllDay",
// and cancelling is a flag and not a status text. As in the Google table, only the attendees at
// the end may be left off a positional record, since the organizer before them must stand.
constexpr auto kGraphEvent = json::Fields{
    json::req("id", &mw::Event::id),
    json::pos_req(json::opt("subject", &mw::Event::subject)),
    json::pos_req(json::opt("body", &mw::Event::body)),
    json::req("start", &mw::Event::start),
    json::req("end", &mw::Event::end),
    json::opt("isAllDay", &mw::Event::is_all_day),
    json::opt("isCancelled", &mw::Event::is_cancelled),
    json::pos_req(json::opt("showAs", &mw::Event::show_as)),
    json::pos_req(json::opt("responseStatus", &mw::Event::response_status)),
    json::pos_req(json::opt("seriesMasterId", &mw::Event::series_master_id)),
    json::opt("isOrganizer", &mw::Event::is_organizer),
    json::opt("hideAttendees", &mw::Event::hide_attendees),
    json::pos_req(json::opt("organizer", &mw::Event::organizer)),
    json::opt("attendees", &mw::Event::attendees),
};
constexpr auto kGraphCalendar = json::Fields{
    json::req("id", &mw::Calendar::id),
    json::pos_req(json::opt("name", &mw::Calendar::name)),
    json::opt("isDefaultCalendar", &mw::Calendar::is_default_calendar),
};
// A separate record for the owner alone, so the calendar table above does not carry that member.
constexpr auto kGraphOwnedCalendar = json::Fields{json::pos_req(json::opt("owner", &mw::OwnedCalendar::owner))};
// "@odata.nextLink" holds a complete link to the next page, not a token to add to a request as
// with Google. The two page kinds are therefore followed in different ways, although their tables
// look alike.
constexpr auto kGraphEventPage = json::Fields{
    json::opt("value", &mw::EventPage::value),
    json::pos_req(json::opt("@odata.nextLink", &mw::EventPage::next_link)),
};
constexpr auto kGraphCalendarPage = json::Fields{
    json::opt("value", &mw::CalendarPage::value),
    json::pos_req(json::opt("@odata.nextLink", &mw::CalendarPage::next_link)),
};

}  // namespace

// These lines must come after the tables and in the same source file, because the tables are in an
// unnamed namespace and cannot be named from elsewhere. The quoted name is separate from the C++
// type and not unique: four page types share "struct Page", and "struct WireEvent" stands for both
// providers, so the name alone does not identify a record. The compiler checks that each table's
// members exist, but not that a key is spelled as the service spells it.
VELTO_JSON_RECORD_SHORT_ARRAYS(gw::Time, "struct WireTime", kGoogleTime)
VELTO_JSON_RECORD_SHORT_ARRAYS(gw::Person, "struct WirePerson", kGooglePerson)
VELTO_JSON_RECORD_SHORT_ARRAYS(gw::Event, "struct WireEvent", kGoogleEvent)
VELTO_JSON_RECORD_SHORT_ARRAYS(gw::Calendar, "struct WireCalendar", kGoogleCalendar)
VELTO_JSON_RECORD_SHORT_ARRAYS(gw::EventPage, "struct Page", kGoogleEventPage)
VELTO_JSON_RECORD_SHORT_ARRAYS(gw::CalendarPage, "struct Page", kGoogleCalendarPage)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Time, "struct WireTime", kGraphTime)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Body, "struct WireBody", kGraphBody)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Status, "struct WireStatus", kGraphStatus)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Address, "struct WireAddress", kGraphAddress)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Recipient, "struct WireRecipient", kGraphRecipient)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Attendee, "struct WireAttendee", kGraphAttendee)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Event, "struct WireEvent", kGraphEvent)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::Calendar, "struct WireCalendar", kGraphCalendar)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::OwnedCalendar, "struct WireOwnedCalendar", kGraphOwnedCalendar)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::EventPage, "struct Page", kGraphEventPage)
VELTO_JSON_RECORD_SHORT_ARRAYS(mw::CalendarPage, "struct Page", kGraphCalendarPage)
