#pragma once
// The invite a meeting keeps of its calendar event, made from a fetched event.
#include <string>

#include "velto_core/calendar/provider.hpp"
#include "velto_core/meeting/store/invite.hpp"

namespace velto_core::calendar {

using meeting::store::InvitePerson;
using meeting::store::MeetingInvite;

inline constexpr std::size_t kMaxInviteAttendees = 100;

// Title trimmed (none when blank), rooms left out, at most 100 attendees, the description as
// context text.
MeetingInvite invite_from_event(const CalendarEvent& event);

// The context a notes request carries: "Title: …" and the attendees line.
std::string invite_context_text(const MeetingInvite& invite);

}  // namespace velto_core::calendar
