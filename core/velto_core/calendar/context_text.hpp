#pragma once
// The short clean texts a meeting takes from its calendar event: the description as context
// (boilerplate, dial-in lines, links and addresses gone) and the context given to notes.
#include <optional>
#include <string>
#include <string_view>

namespace velto_core::calendar {

// Plain text of an HTML or plain description: tags gone (block tags as line breaks, style and
// script with their content), entities decoded, non-blank collapsed lines.
std::string html_to_text(std::string_view html);

bool is_wrapping_punctuation(char32_t c);

// At most 150 words and 1,000 characters; a clipped text ends with "…".
std::string clip_context_text(std::string_view text);

std::string event_description_context(std::string_view description);

// "Title: …" and the attendees line, clipped; empty when both are.
std::string calendar_context_text(const std::optional<std::string>& title, std::string_view attendees_line);

}  // namespace velto_core::calendar
