#pragma once
// Calendar texts as meetings show them: a text without its e-mail addresses, attendee display
// names, and the attendees line of a meeting's invite.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/meeting/store/invite.hpp"

namespace velto_core::calendar {

// The byte span of the first e-mail address at or after `from`.
std::optional<std::pair<std::size_t, std::size_t>> find_email_address(std::string_view text, std::size_t from);

// The text with every e-mail address removed (with a "mailto:" before it and brackets around
// it), white space collapsed line by line, trimmed.
std::string clean_event_text(std::string_view text);

// A name to show for an attendee: the cleaned name, or one made from an address such as
// jane.doe@… ("Jane Doe"); none when neither gives one.
std::optional<std::string> person_display_name(std::optional<std::string_view> name, std::optional<std::string_view> email);

// The invite's attendees' names, the user and duplicates left out, in order.
std::vector<std::string> invite_attendee_names(const meeting::store::MeetingInvite& invite);

// "Attendees: " and the names (at most 15, within 75 words and 500 characters, the rest counted
// as " and N more"); empty when no name fits.
std::string invite_attendees_line(const meeting::store::MeetingInvite& invite);

}  // namespace velto_core::calendar
