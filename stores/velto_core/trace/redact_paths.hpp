#pragma once
// Removes file paths from free text (error messages) before it is recorded, so that user
// names and folder layouts never leave the machine inside a trace.
#include <string>
#include <string_view>

namespace velto_core::trace {

// Every whitespace-separated word whose core (the word without the quote, apostrophe,
// parenthesis, comma, full stop, colon, semicolon and backtick characters around it) is a
// path gets that core replaced by "<path redacted>". A core is a path when it starts with "/"
// and has two bytes or more, when it starts with an ASCII letter, ":" and "/" or "\", or when
// it holds a "\" right after a replaced word that held one (a Windows path with spaces).
// Whitespace and every other character stay as they were; applying it twice changes nothing.
std::string redact_paths(std::string_view text);

}  // namespace velto_core::trace
