#pragma once
// The calendar event a meeting belongs to, as the meeting row stores it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_core/config/shared_values.hpp"

namespace velto_core::meeting::store {

using config::CalendarProvider;
enum class InviteResponse : std::uint8_t { Accepted, Tentative, Declined, NeedsAction };

struct Organizer {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_self = false;
  friend bool operator==(const Organizer&, const Organizer&) = default;
};

struct InvitePerson {
  std::optional<std::string> name;
  std::optional<std::string> email;
  bool is_self = false;
  InviteResponse response = InviteResponse::NeedsAction;
  friend bool operator==(const InvitePerson&, const InvitePerson&) = default;
};

struct MeetingInvite {
  CalendarProvider provider = CalendarProvider::Google;
  std::string event_id;
  std::optional<std::string> series_id;
  std::optional<std::string> title;
  std::uint64_t start_ms = 0;
  std::uint64_t end_ms = 0;
  std::optional<Organizer> organizer;
  std::vector<InvitePerson> attendees;
  bool attendees_omitted = false;
  // Built by the calendar side from the event's description when it makes the invite; never
  // stored, so always empty in an invite read back from the store.
  std::string description_context;
  friend bool operator==(const MeetingInvite&, const MeetingInvite&) = default;
};

}  // namespace velto_core::meeting::store

template <>
struct velto_base::json::Codec<velto_core::meeting::store::InviteResponse>
    : velto_base::json::EnumCodec<velto_core::meeting::store::InviteResponse> {
  static constexpr std::string_view expecting = "enum InviteResponse";
  static constexpr velto_base::json::Name<velto_core::meeting::store::InviteResponse> names[] = {
      {"accepted", velto_core::meeting::store::InviteResponse::Accepted},
      {"tentative", velto_core::meeting::store::InviteResponse::Tentative},
      {"declined", velto_core::meeting::store::InviteResponse::Declined},
      {"needs_action", velto_core::meeting::store::InviteResponse::NeedsAction}};
};

VELTO_JSON_CODEC(velto_core::meeting::store::Organizer);
VELTO_JSON_CODEC(velto_core::meeting::store::InvitePerson);
VELTO_JSON_CODEC(velto_core::meeting::store::MeetingInvite);
