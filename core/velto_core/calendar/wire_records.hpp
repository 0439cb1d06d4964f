/*
 * Plain data structs mirror the JSON bodies of two calendar services, one namespace per service,
 * and the macro lines at the end give each struct its JSON codec. Events, people and calendars are
 * nested by value, so a page owns everything it holds. The namespaces reuse names such as Time,
 * Event and EventPage for different shapes, so a reader has to pick the namespace that fits the
 * service asked. Lists arrive in pages, and the optional token or link of one page leads to the
 * next.
 */
#pragma once
// The answers of the two calendar services as they come over the wire, read strictly: a
// repeated key, a missing required key or a value of the wrong type makes the body unreadable.
#include <optional>
#include <string>
#include <vector>

#include "velto_base/json/codec.hpp"

namespace velto_core::calendar::google_wire {

// Google sends a date for an all-day event and a date-time for a timed one. The struct accepts
// both or neither, so whoever reads it must check which is set.
struct Time {
  std::optional<std::string> date_time;
  std::optional<std::string> date;
};

struct Person {
  std::optional<std::string> email;
  std::optional<std::string> display_name;
  bool self = false;
  bool resource = false;
  std::optional<std::string> response_status;
};

struct Event {
  std::string id;
  std::optional<std::string> status;
  std::optional<std::string> summary;
  std::optional<std::string> description;
  Time start;
  Time end;
  std::optional<std::string> recurring_event_id;
  std::optional<std::string> event_type;
  // When true, `attendees` may be shorter than the real guest list and must not be taken as
  // complete.
  bool attendees_omitted = false;
  std::optional<Person> organizer;
  std::vector<Person> attendees;
};

struct Calendar {
  std::string id;
  std::optional<std::string> summary;
  // The name the user gave the calendar in their own list; where set, it stands in for `summary`.
  std::optional<std::string> summary_override;
  bool primary = false;
};

struct EventPage {
  std::vector<Event> items;
  std::optional<std::string> next_page_token;
};

struct CalendarPage {
  std::vector<Calendar> items;
  std::optional<std::string> next_page_token;
};

}  // namespace velto_core::calendar::google_wire

namespace velto_core::calendar::graph_wire {

// Unlike the Google time, the text carries no offset of its own, so it means a moment only
// together with `time_zone`.
struct Time {
  std::string date_time;
  std::optional<std::string> time_zone;
};

struct Body {
  std::optional<std::string> content;
};

struct Status {
  std::optional<std::string> response;
};

struct Address {
  std::optional<std::string> name;
  std::optional<std::string> address;
};

// Graph wraps the address in one more object, so reaching it takes two optional steps.
struct Recipient {
  std::optional<Address> email_address;
};

struct Attendee {
  std::optional<std::string> type;
  std::optional<Status> status;
  std::optional<Address> email_address;
};

struct Event {
  std::string id;
  std::optional<std::string> subject;
  std::optional<Body> body;
  Time start;
  Time end;
  // Graph marks an all-day event with this flag and still fills `start` and `end` with date-times,
  // where Google switches to another field.
  bool is_all_day = false;
  bool is_cancelled = false;
  std::optional<std::string> show_as;
  std::optional<Status> response_status;
  std::optional<std::string> series_master_id;
  bool is_organizer = false;
  bool hide_attendees = false;
  std::optional<Recipient> organizer;
  std::vector<Attendee> attendees;
};

struct Calendar {
  std::string id;
  std::optional<std::string> name;
  bool is_default_calendar = false;
};

// Reads the owner alone; Calendar has no owner field.
struct OwnedCalendar {
  std::optional<Address> owner;
};

struct EventPage {
  std::vector<Event> value;
  // A complete URL to request as it stands, not a token to add to a query as in the Google pages.
  std::optional<std::string> next_link;
};

struct CalendarPage {
  std::vector<Calendar> value;
  std::optional<std::string> next_link;
};

}  // namespace velto_core::calendar::graph_wire

// These lines stand at global scope after both namespaces close, so each type is complete and
// spelled in full; a bare Time would not say which service is meant.
VELTO_JSON_CODEC(velto_core::calendar::google_wire::Time);
VELTO_JSON_CODEC(velto_core::calendar::google_wire::Person);
VELTO_JSON_CODEC(velto_core::calendar::google_wire::Event);
VELTO_JSON_CODEC(velto_core::calendar::google_wire::Calendar);
VELTO_JSON_CODEC(velto_core::calendar::google_wire::EventPage);
VELTO_JSON_CODEC(velto_core::calendar::google_wire::CalendarPage);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Time);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Body);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Status);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Address);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Recipient);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Attendee);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Event);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::Calendar);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::OwnedCalendar);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::EventPage);
VELTO_JSON_CODEC(velto_core::calendar::graph_wire::CalendarPage);
