/*
 * Replaces the context text and counts the edit; a full count stays put while the text still
 * changes.
 */
#include "velto_core/meeting/meeting_context.hpp"

#include <limits>

namespace velto_core::meeting {

bool set_text_if_changed(MeetingContext& context, std::string_view text) {
  if (context.text == text) return false;
  context.text = std::string(text);
  if (context.rev != std::numeric_limits<std::uint32_t>::max()) ++context.rev;
  return true;
}

}  // namespace velto_core::meeting
