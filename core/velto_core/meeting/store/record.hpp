#pragma once
// The meeting row and the calendar invite stored with it, so far with only the members that
// the application's row updates (linking an invite, storing a description) touch.
#include <cstdint>
#include <optional>
#include <string>

#include "velto_core/meeting/meeting_context.hpp"

namespace velto_core::meeting::store {

enum class MeetingState : std::uint8_t { Recording, Paused, Finishing, Completed, Interrupted };

struct MeetingInvite {
  std::string provider;
  std::string event_id;
  std::optional<std::string> title;
  // Built by the calendar side from the event's description when it makes the invite; never
  // part of the invite's stored form.
  std::string calendar_context;
  bool operator==(const MeetingInvite&) const = default;
};

struct MeetingRecord {
  std::string id;
  MeetingState state = MeetingState::Recording;
  std::optional<std::string> title;
  MeetingContext context;
  std::optional<MeetingInvite> invite;
  bool operator==(const MeetingRecord&) const = default;
};

}  // namespace velto_core::meeting::store
