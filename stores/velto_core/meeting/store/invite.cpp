/*
 * Ties the invite structs to the JSON a meeting row stores. Each table pairs a JSON name with a
 * struct member, and the macros at the end turn the tables into the codecs the header declares. A
 * whole invite goes through its own table, which reaches the organizer and the attendees through
 * theirs. The names are the stored format, so changing one changes how existing rows read.
 */
#include "velto_core/meeting/store/invite.hpp"

namespace {

namespace json = velto_base::json;
using velto_core::meeting::store::InvitePerson;
using velto_core::meeting::store::MeetingInvite;
using velto_core::meeting::store::Organizer;

// In all three tables `opt` goes with the std::optional members and `req` with the rest.
constexpr auto kOrganizerFields = json::Fields{
    json::opt("name", &Organizer::name),
    json::opt("email", &Organizer::email),
    json::req("is_self", &Organizer::is_self),
};

// The response is stored as a word from the header's enum codec, such as "needs_action".
constexpr auto kInvitePersonFields = json::Fields{
    json::opt("name", &InvitePerson::name),
    json::opt("email", &InvitePerson::email),
    json::req("is_self", &InvitePerson::is_self),
    json::req("response", &InvitePerson::response),
};

// `description_context` is not among them: it never reaches the row.
constexpr auto kInviteFields = json::Fields{
    json::req("provider", &MeetingInvite::provider),
    json::req("event_id", &MeetingInvite::event_id),
    json::opt("series_id", &MeetingInvite::series_id),
    json::opt("title", &MeetingInvite::title),
    json::req("start_ms", &MeetingInvite::start_ms),
    json::req("end_ms", &MeetingInvite::end_ms),
    json::opt("organizer", &MeetingInvite::organizer),
    json::req("attendees", &MeetingInvite::attendees),
    json::req("attendees_omitted", &MeetingInvite::attendees_omitted),
};

}  // namespace

VELTO_JSON_RECORD(velto_core::meeting::store::Organizer, "struct Organizer", kOrganizerFields)
VELTO_JSON_RECORD(velto_core::meeting::store::InvitePerson, "struct InvitePerson", kInvitePersonFields)
VELTO_JSON_RECORD(velto_core::meeting::store::MeetingInvite, "struct MeetingInvite", kInviteFields)
