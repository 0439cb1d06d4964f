/*
 * Carries a fetched calendar event over into the invite a meeting stores, and renders that invite
 * as context text. Optional fields stay unset when the event gives nothing usable, such as a title
 * of only white space. The attendees line is built from the stored invite, so it sees just the
 * people kept here.
 */
#include "velto_core/calendar/invite.hpp"

#include "velto_base/text/utf8.hpp"
#include "velto_core/calendar/context_text.hpp"
#include "velto_core/calendar/invite_text.hpp"

namespace velto_core::calendar {

MeetingInvite invite_from_event(const CalendarEvent& event) {
  MeetingInvite invite;
  invite.provider = event.provider;
  invite.event_id = event.id;
  invite.series_id = event.series_id;
  if (event.title) {
    const std::string_view trimmed = velto_base::text::trim(*event.title);
    if (!trimmed.empty()) invite.title = std::string(trimmed);
  }
  invite.start_ms = event.start_ms;
  invite.end_ms = event.end_ms;
  invite.organizer = event.organizer;
  for (const auto& person : event.attendees) {
    // The limit counts people already kept, so rooms skipped below use up none of the 100 places.
    if (invite.attendees.size() == kMaxInviteAttendees) break;
    if (person.resource) continue;
    invite.attendees.push_back({person.name, person.email, person.is_self, person.response});
  }
  invite.attendees_omitted = event.attendees_omitted;
  if (event.description) invite.description_context = event_description_context(*event.description);
  return invite;
}

std::string invite_context_text(const MeetingInvite& invite) {
  return calendar_context_text(invite.title, invite_attendees_line(invite));
}

}  // namespace velto_core::calendar
