#pragma once
// The user-editable context text of a meeting, with a count of its changes.
#include <cstdint>
#include <string>
#include <string_view>

namespace velto_core::meeting {

struct MeetingContext {
  std::string text;
  std::uint32_t rev = 0;  // saturates at its maximum
  bool operator==(const MeetingContext&) const = default;
};

// Stores `text` and counts the change unless the context already holds exactly those bytes;
// true when it changed. Runs inside the store's read-modify-write of the row.
bool set_text_if_changed(MeetingContext& context, std::string_view text);

}  // namespace velto_core::meeting
