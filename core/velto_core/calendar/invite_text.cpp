/*
 * Strips e-mail addresses out of calendar text and turns attendees into names that can be shown.
 * clean_event_text walks its input with find_email_address, gathers what lies between the matches
 * in CleanedText and takes the brackets around an address away with it. person_display_name runs
 * names through that cleaning and falls back to the part of the address before the "@".
 * invite_attendee_names removes repeats from those results, and invite_attendees_line fits them
 * into one bounded line. Positions are byte offsets into UTF-8 text.
 */
#include "velto_core/calendar/invite_text.hpp"

#include <algorithm>

#include "velto_base/text/utf8.hpp"

namespace velto_core::calendar {

namespace {

namespace text = velto_base::text;

// Sets `len` to the bytes the character takes, so the caller can step over it; a length of 0 makes
// the domain scan stop instead of looping in place.
bool alnum_at(std::string_view s, std::size_t i, std::size_t* len) {
  if (static_cast<unsigned char>(s[i]) < 0x80) {
    *len = 1;
    return text::is_ascii_alnum(s[i]);
  }
  const char32_t c = text::code_point_at(s, i, len);
  return text::is_alphabetic(c) || text::is_numeric(c);
}

bool is_local_punct(char c) { return c == '.' || c == '_' || c == '%' || c == '+' || c == '\'' || c == '-'; }

// Where a valid domain after the "@" at `at` ends, or none.
std::optional<std::size_t> email_domain_end(std::string_view s, std::size_t at) {
  std::size_t i = at + 1;
  while (i < s.size()) {
    std::size_t len = 1;
    if (s[i] == '-' || s[i] == '.') {
      ++i;
      continue;
    }
    if (!alnum_at(s, i, &len) || len == 0) break;
    i += len;
  }
  std::size_t end = i;
  while (end > at + 1 && (s[end - 1] == '-' || s[end - 1] == '.')) --end;
  const std::string_view domain = s.substr(at + 1, end - at - 1);
  const auto dot = domain.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view last = domain.substr(dot + 1);
  std::size_t chars = 0;
  for (std::size_t k = 0; k < last.size();) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(last, k, &len);
    if (len == 0 || !text::is_alphabetic(c)) return std::nullopt;
    ++chars;
    k += len;
  }
  if (chars < 2) return std::nullopt;
  return end;
}

std::string collapse(std::string_view s) { return text::join(text::split_words(s)); }

// The cleaned text as it grows, every run of white space other than line feeds held as one
// space: the lines' final collapse gives the same text, and looking past trailing white space for
// a bracket or before a comma takes one step however much white space the description had, so
// cleaning stays linear in the text's length.
class CleanedText {
 public:
  void append(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size();) {
      // A run of plain ASCII goes in at once: every byte of a description passes here.
      std::size_t run = i;
      while (run < piece.size() && static_cast<unsigned char>(piece[run]) > ' ' && static_cast<unsigned char>(piece[run]) < 0x80) ++run;
      if (run > i) {
        out_.append(piece.substr(i, run - i));
        i = run;
        continue;
      }
      std::size_t len = 1;
      const auto byte = static_cast<unsigned char>(piece[i]);
      const bool space = byte < 0x80 ? byte != '\n' && (byte == ' ' || (byte >= 0x09 && byte <= 0x0D))
                                     : text::is_white_space(text::code_point_at(piece, i, &len));
      if (len == 0) len = 1;
      if (!space) {
        out_.append(piece.substr(i, len));
      } else if (out_.empty() || out_.back() != ' ') {
        // The test of the last character also works across calls, so the space before a removed
        // address and the one after it end up as one.
        out_ += ' ';
      }
      i += len;
    }
  }
  void drop_trailing_space() {
    if (!out_.empty() && out_.back() == ' ') out_.pop_back();
  }
  // When `close` closes a bracket whose opening is the last character (past trailing white
  // space), removes that opening and what follows it.
  bool drop_opening_of(char close) {
    const char open = close == ')' ? '(' : close == ']' ? '[' : close == '>' ? '<' : '\0';
    if (open == '\0') return false;
    std::size_t end = out_.size();
    // One step back is enough because append never leaves two spaces in a row.
    if (end > 0 && out_[end - 1] == ' ') --end;
    if (end == 0 || out_[end - 1] != open) return false;
    out_.resize(end - 1);
    return true;
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

std::size_t skip_spaces(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(s, i, &len);
    // A line feed ends the skip, so a bracket or comma on the next line is not taken as belonging
    // to the address.
    if (c == '\n' || !text::is_white_space(c) || len == 0) break;
    i += len;
  }
  return i;
}

std::size_t char_count(std::string_view s) {
  // Skips UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" counts as one character.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::string capitalised(std::string_view piece) {
  std::size_t len = 1;
  (void)text::code_point_at(piece, 0, &len);
  if (len == 0) len = 1;
  return text::upper(piece.substr(0, len)) + text::lower(piece.substr(len));
}

}  // namespace

std::optional<std::pair<std::size_t, std::size_t>> find_email_address(std::string_view s, std::size_t from) {
  for (std::size_t at = s.find('@', from); at != std::string_view::npos; at = s.find('@', at + 1)) {
    std::size_t start = at;
    // Going back no further than `from` keeps text before the search start out of the match. A ":"
    // also ends the scan, which leaves "mailto:" outside the span for clean_event_text to remove.
    while (start > from) {
      std::size_t prev = 0;
      const char32_t c = text::code_point_before(s, start, &prev);
      const bool ok = c < 0x80 ? (text::is_ascii_alnum(static_cast<char>(c)) || is_local_punct(static_cast<char>(c)))
                               : (text::is_alphabetic(c) || text::is_numeric(c));
      if (!ok || prev >= start) break;
      start = prev;
    }
    if (start == at) continue;
    auto end = email_domain_end(s, at);
    if (!end) continue;
    while (*end < s.size() && s[*end] == '@') {
      auto more = email_domain_end(s, *end);
      if (!more) break;
      end = more;
    }
    return std::pair{start, *end};
  }
  return std::nullopt;
}

std::string clean_event_text(std::string_view s) {
  CleanedText out;
  std::size_t pos = 0;
  while (true) {
    const auto address = find_email_address(s, pos);
    if (!address) {
      out.append(s.substr(pos));
      break;
    }
    std::string_view before = s.substr(pos, address->first - pos);
    if (before.size() >= 7 && text::ascii_iequals(before.substr(before.size() - 7), "mailto:")) before.remove_suffix(7);
    out.append(before);
    std::size_t after = address->second;
    // Brackets around the address go with it, one pair at a time.
    for (std::size_t next = skip_spaces(s, after); next < s.size() && out.drop_opening_of(s[next]); next = skip_spaces(s, after)) {
      after = next + 1;
    }
    const std::size_t next = skip_spaces(s, after);
    if (next < s.size() && (s[next] == '.' || s[next] == ',')) {
      out.drop_trailing_space();
      pos = next;
      continue;
    }
    // Keeps the words on both sides of the address apart; append drops this space when the output
    // already ends in one.
    out.append(" ");
    pos = after;
  }
  // Each line without the space its white space left at either end.
  std::string joined;
  std::string_view rest = out.text();
  while (true) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // One space per end is enough, since runs were already collapsed. The "\r" of a "\r\n" line
    // end has become such a space too.
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (line.ends_with(' ')) line.remove_suffix(1);
    joined.append(line);
    if (lf == std::string_view::npos) break;
    joined += '\n';
    rest.remove_prefix(lf + 1);
  }
  return std::string(text::trim(joined));
}

std::optional<std::string> person_display_name(std::optional<std::string_view> name, std::optional<std::string_view> email) {
  const std::string_view trimmed = text::trim(name.value_or(""));
  const auto whole = find_email_address(trimmed, 0);
  // A name that is nothing but an address cannot be cleaned into a name, so it goes to the address
  // route below, where a separate email takes precedence over it.
  const bool name_is_address = whole && whole->first == 0 && whole->second == trimmed.size() && !trimmed.empty();
  std::optional<std::string_view> address = email;
  if (!name_is_address) {
    std::string cleaned = collapse(clean_event_text(trimmed));
    if (!cleaned.empty()) return cleaned;
    if (!email) return std::nullopt;
  } else if (!email) {
    address = trimmed;
  }
  const std::string_view a = *address;
  const auto at = a.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view local = a.substr(0, at);
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= local.size(); ++i) {
    if (i == local.size() || local[i] == '.' || local[i] == '-' || local[i] == '_') {
      pieces.push_back(local.substr(start, i - start));
      start = i + 1;
    }
  }
  // Two or three parts look like a person's name, as in "jane.doe"; "jane" or "a.b.c.d" gives
  // none. An empty part or a character that is not a letter, as in "jane.doe2", also gives none.
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  std::string out;
  for (const auto piece : pieces) {
    if (piece.empty()) return std::nullopt;
    for (std::size_t k = 0; k < piece.size();) {
      std::size_t len = 1;
      const char32_t c = text::code_point_at(piece, k, &len);
      if (len == 0 || !text::is_alphabetic(c)) return std::nullopt;
      k += len;
    }
    if (!out.empty()) out += ' ';
    out += capitalised(piece);
  }
  return out;
}

std::vector<std::string> invite_attendee_names(const meeting::store::MeetingInvite& invite) {
  std::vector<std::string> names;
  std::vector<std::string> addresses;
  for (const auto& person : invite.attendees) {
    if (person.is_self) continue;
    if (person.email) {
      if (std::find(addresses.begin(), addresses.end(), *person.email) != addresses.end()) continue;
      // Recorded before the name is known, so a later entry with the same address is skipped even
      // when this one yields no name.
      addresses.push_back(*person.email);
    }
    auto name = person_display_name(person.name, person.email);
    if (!name) continue;
    if (std::none_of(names.begin(), names.end(), [&](const std::string& n) { return text::ascii_iequals(n, *name); })) {
      names.push_back(std::move(*name));
    }
  }
  return names;
}

std::string invite_attendees_line(const meeting::store::MeetingInvite& invite) {
  const auto names = invite_attendee_names(invite);
  if (names.empty()) return {};
  std::string line = "Attendees: ";
  std::size_t on = 0;
  for (const auto& name : names) {
    std::string candidate = line + (on == 0 ? "" : ", ") + name;
    // Measured with the highest count the ending could show, so the finished line stays within the
    // limits. With 20 names the test uses "and 20 more", while the line itself ends in "and 5
    // more" after 15.
    const std::string measured = candidate + " and " + std::to_string(names.size()) + " more";
    if (on == 15 || text::split_words(measured).size() > 75 || char_count(measured) > 500) break;
    line = std::move(candidate);
    ++on;
  }
  if (on == names.size()) return line;
  // Even the first name broke a limit, and a line with only a count would name nobody.
  if (on == 0) return {};
  return line + " and " + std::to_string(names.size() - on) + " more";
}

}  // namespace velto_core::calendar
