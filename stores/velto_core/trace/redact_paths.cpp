/*
 * Replaces words that look like file paths with a fixed marker and copies the remaining text,
 * white space included, byte for byte. redact_paths goes word by word, using whitespace_at to find
 * the breaks and is_trim to set aside punctuation around a word. A flag carried between words lets
 * a Windows path containing spaces be replaced piece by piece.
 */
#include "velto_core/trace/redact_paths.hpp"

#include <cstdint>

namespace velto_core::trace {
namespace {

constexpr std::string_view kRedacted = "<path redacted>";

// Length in bytes of the Unicode white space character at `i`, or 0 when there is none.
std::size_t whitespace_at(std::string_view s, std::size_t i) {
  // char may be signed, so the byte is made unsigned before it is compared with values from 0x80
  // up.
  const auto b0 = static_cast<unsigned char>(s[i]);
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && i + 1 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  if ((b0 == 0xE1 || b0 == 0xE2 || b0 == 0xE3) && i + 2 < s.size()) {
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    const auto b2 = static_cast<unsigned char>(s[i + 2]);
    // Joins the payload bits of a three-byte UTF-8 sequence: E3 80 80 gives 0x3000.
    const std::uint32_t cp = ((b0 & 0x0Fu) << 12) | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) return 0;
    const bool ws = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 ||
                    cp == 0x202F || cp == 0x205F || cp == 0x3000;
    return ws ? 3 : 0;
  }
  return 0;
}

bool is_trim(char c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case '.': case ':': case ';': case '`':
      return true;
    default:
      return false;
  }
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string redact_paths(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool after_backslash_path = false;
  std::size_t i = 0;
  while (i < text.size()) {
    // White space leaves the flag alone, so the next word can still continue a path.
    if (const std::size_t ws = whitespace_at(text, i)) {
      out.append(text.substr(i, ws));
      i += ws;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && whitespace_at(text, end) == 0) ++end;
    const std::string_view word = text.substr(i, end - i);
    i = end;

    // For the word "/tmp/a", with its quotes and comma, lead is 1 and the last two characters are
    // set aside, which leaves /tmp/a as the core.
    std::size_t lead = 0;
    while (lead < word.size() && is_trim(word[lead])) ++lead;
    std::size_t trail = word.size();
    while (trail > lead && is_trim(word[trail - 1])) --trail;
    const std::string_view core = word.substr(lead, trail - lead);
    if (core.empty()) {
      out.append(word);
      after_backslash_path = false;
      continue;
    }
    const bool has_backslash = core.find('\\') != std::string_view::npos;
    // A lone slash does not count as a path.
    const bool unix_path = core.size() >= 2 && core[0] == '/';
    const bool drive_path =
        core.size() >= 3 && is_ascii_letter(core[0]) && core[1] == ':' && (core[2] == '/' || core[2] == '\\');
    // In C:\Program Files\App the first word is a drive path and sets the flag; Files\App has a
    // backslash as well, so it is taken as the continuation.
    const bool continuation = after_backslash_path && has_backslash;
    if (unix_path || drive_path || continuation) {
      out.append(word.substr(0, lead));
      out.append(kRedacted);
      out.append(word.substr(trail));
      after_backslash_path = has_backslash;
    } else {
      out.append(word);
      after_backslash_path = false;
    }
  }
  return out;
}

}  // namespace velto_core::trace
