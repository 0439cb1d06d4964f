#include "velto_core/calendar/context_text.hpp"

#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "velto_base/text/utf8.hpp"
#include "velto_core/calendar/invite_text.hpp"

namespace velto_core::calendar {

namespace context_detail {

namespace text = velto_base::text;

constexpr std::size_t kWordLimit = 150;
constexpr std::size_t kCharLimit = 1000;
// An entity's name or number lies within this many bytes of its "&".
constexpr std::size_t kEntityReach = 10;

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

inline bool white_at(std::string_view s, std::size_t i, std::size_t& len) {
  len = 1;
  const auto byte = static_cast<unsigned char>(s[i]);
  if (byte < 0x80) return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
  const bool space = text::is_white_space(text::code_point_at(s, i, &len));
  if (len == 0) len = 1;
  return space;
}

// The next run of non-white-space at or after `from`, as [start, end); none at the text's end.
std::optional<std::pair<std::size_t, std::size_t>> next_word(std::string_view s, std::size_t from) {
  std::size_t len = 1;
  while (from < s.size() && s[from] == ' ') ++from;
  while (from < s.size() && white_at(s, from, len)) from += len;
  if (from >= s.size()) return std::nullopt;
  std::size_t end = from;
  // Plain ASCII letters and punctuation first, without a call for each.
  while (end < s.size() && static_cast<unsigned char>(s[end]) > ' ' && static_cast<unsigned char>(s[end]) < 0x80) ++end;
  while (end < s.size() && !white_at(s, end, len)) end += len;
  return std::pair{from, end};
}

// The words joined by one space, built in one pass: every line of a description passes here.
std::string collapsed(std::string_view s) {
  std::string out;
  for (auto w = next_word(s, 0); w; w = next_word(s, w->second)) {
    if (!out.empty()) out += ' ';
    out.append(s.substr(w->first, w->second - w->first));
  }
  return out;
}

std::vector<std::string_view> lines_of(std::string_view s) {
  std::vector<std::string_view> out;
  while (!s.empty()) {
    const auto lf = s.find('\n');
    std::string_view line = s.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (lf == std::string_view::npos) break;
    s.remove_prefix(lf + 1);
  }
  return out;
}

std::string nonblank_collapsed_lines(std::string_view s) {
  std::string out;
  for (const auto line : lines_of(s)) {
    std::string c = collapsed(line);
    if (c.empty()) continue;
    if (!out.empty()) out += '\n';
    out += c;
  }
  return out;
}

bool is_block_tag(std::string_view name) {
  static constexpr std::array<std::string_view, 16> kBlock = {"p",  "br", "li", "ul", "ol", "tr", "h1", "h2",
                                                              "h3", "h4", "h5", "h6", "hr", "div", "table", "blockquote"};
  for (const auto b : kBlock) {
    if (name == b) return true;
  }
  return false;
}

// Where the ">" closing "</name" ends, searching from `from` without regard to ASCII case.
std::size_t end_of_closing_tag(std::string_view s, std::size_t from, std::string_view name) {
  for (auto lt = s.find("</", from); lt != std::string_view::npos; lt = s.find("</", lt + 1)) {
    if (lt + 2 + name.size() > s.size()) return std::string_view::npos;
    if (!text::ascii_iequals(s.substr(lt + 2, name.size()), name)) continue;
    const auto gt = s.find('>', lt + 2 + name.size());
    return gt == std::string_view::npos ? std::string_view::npos : gt + 1;
  }
  return std::string_view::npos;
}

std::optional<char32_t> entity_value(std::string_view body) {
  if (body == "lt") return U'<';
  if (body == "gt") return U'>';
  if (body == "amp") return U'&';
  if (body == "quot") return U'"';
  if (body == "apos") return U'\'';
  if (body == "nbsp") return U' ';
  if (body.size() < 2 || body[0] != '#') return std::nullopt;
  body.remove_prefix(1);
  int base = 10;
  if (body[0] == 'x' || body[0] == 'X') {
    base = 16;
    body.remove_prefix(1);
  }
  if (!body.empty() && body[0] == '+') body.remove_prefix(1);
  if (body.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (const char c : body) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (base == 16 && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (base == 16 && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    v = v * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(d);
    if (v > 0x10FFFF) return std::nullopt;
  }
  if (v >= 0xD800 && v <= 0xDFFF) return std::nullopt;
  return static_cast<char32_t>(v);
}

std::string decode_entities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto amp = s.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(s.substr(i, amp - i));
    // Every entity's name starts with a letter or "#": a run of "&" goes on as it is.
    std::size_t run = amp;
    while (run + 1 < s.size() && s[run + 1] == '&') ++run;
    if (run > amp) {
      out.append(run - amp, '&');
      i = run;
      continue;
    }
    // Look for the ";" only as far as an entity can reach, so hostile text stays linear.
    const auto window = s.substr(amp + 1, kEntityReach + 1);
    const auto semi = window.find(';');
    if (semi != std::string_view::npos && semi >= 1 && semi <= kEntityReach) {
      if (const auto c = entity_value(window.substr(0, semi))) {
        text::append_utf8(out, *c);
        i = amp + 1 + semi + 1;
        continue;
      }
    }
    out += '&';
    i = amp + 1;
  }
  out.append(s.substr(i));
  return out;
}

bool looks_like_link(std::string_view word) {
  std::size_t b = 0;
  std::size_t e = word.size();
  while (b < e) {
    std::size_t len = 1;
    const char32_t c = text::code_point_at(word, b, &len);
    if (len == 0 || !is_wrapping_punctuation(c)) break;
    b += len;
  }
  while (e > b) {
    std::size_t start = e;
    const char32_t c = text::code_point_before(word, e, &start);
    if (start == e || !is_wrapping_punctuation(c)) break;
    e = start;
  }
  if (b >= e) return false;
  // Compared in ASCII lower case without a copy: every word of a description passes here.
  const std::string_view core = word.substr(b, e - b);
  auto lowered_starts = [&](std::string_view prefix) {
    return core.size() >= prefix.size() && text::ascii_iequals(core.substr(0, prefix.size()), prefix);
  };
  if (core.find("://") != std::string_view::npos || lowered_starts("www.") || lowered_starts("mailto:")) return true;
  const auto slash = core.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view before = core.substr(0, slash);
  const auto dot = before.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view tld = before.substr(dot + 1);
  if (tld.size() < 2) return false;
  for (const char c : tld) {
    if (!ascii_letter(c)) return false;
  }
  return true;
}

std::size_t digit_count(std::string_view s) {
  std::size_t n = 0;
  for (const char c : s) n += text::is_ascii_digit(c) ? 1 : 0;
  return n;
}

// Whether one of `phrases` (ASCII lower case) occurs in `line` but for the case of ASCII
// letters, in one pass over the line without a copy. For these phrases it answers what a
// search in the line's Unicode lowercase would: no other character lowers to a letter of theirs.
template <std::size_t N>
bool contains_phrase(std::string_view line, const std::array<std::string_view, N>& phrases) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; };
  std::array<bool, 256> starts{};
  for (const auto p : phrases) starts[static_cast<unsigned char>(p[0])] = true;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (!starts[static_cast<unsigned char>(lower(line[i]))]) continue;
    for (const auto p : phrases) {
      if (line.size() - i < p.size()) continue;
      std::size_t k = 0;
      while (k < p.size() && lower(line[i + k]) == p[k]) ++k;
      if (k == p.size()) return true;
    }
  }
  return false;
}

bool is_separator_line(std::string_view line) {
  const std::string_view t = text::trim(line);
  // Up to four bytes a character: a longer line has more than four, however it counts.
  if (t.size() <= 16 && text::char_count(t) <= 4) return false;
  bool dash = false;
  for (const char c : t) {
    if (c != '-' && c != '_' && c != '~' && c != ':') return false;
    dash = dash || c == '-' || c == '_';
  }
  return dash;
}

}  // namespace context_detail

using namespace context_detail;

std::string html_to_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A "<" with no ">" anywhere after it is text: one look from the end answers that for all.
  const auto last_gt = s.rfind('>');
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lt = s.find('<', i);
    if (lt == std::string_view::npos) {
      out.append(s.substr(i));
      break;
    }
    out.append(s.substr(i, lt - i));
    if (s.substr(lt).starts_with("<!--")) {
      const auto close = s.find("-->", lt + 4);
      if (close == std::string_view::npos) break;
      i = close + 3;
      continue;
    }
    const char next = lt + 1 < s.size() ? s[lt + 1] : '\0';
    if (!(ascii_letter(next) || next == '!' || next == '/') || last_gt == std::string_view::npos || last_gt < lt) {
      out += '<';
      i = lt + 1;
      continue;
    }
    const auto gt = s.find('>', lt);
    std::size_t n = lt + 1;
    const bool closing = s[n] == '/';
    while (n < gt && s[n] == '/') ++n;
    std::string name;
    while (n < gt && (ascii_letter(s[n]) || text::is_ascii_digit(s[n]))) name += text::ascii_lower(s[n++]);
    if (is_block_tag(name)) out += '\n';
    i = gt + 1;
    if (!closing && (name == "style" || name == "script")) {
      const auto end = end_of_closing_tag(s, i, name);
      if (end == std::string_view::npos) break;
      i = end;
    }
  }
  return nonblank_collapsed_lines(decode_entities(out));
}

bool is_wrapping_punctuation(char32_t c) {
  switch (c) {
    case U'<':
    case U'>':
    case U'(':
    case U')':
    case U'[':
    case U']':
    case U'{':
    case U'}':
    case U'"':
    case U'\'':
    case U',':
    case U'.':
    case U';':
    case U':':
      return true;
    default:
      return false;
  }
}

std::string clip_context_text(std::string_view raw) {
  const std::string_view t = text::trim(raw);
  // Words are walked no further than the limits reach: only the first ones can be kept. A
  // character takes at most four bytes, so a longer text is not counted at all.
  bool fits = t.size() <= 4 * kCharLimit && text::char_count(t) <= kCharLimit;
  if (fits) {
    std::size_t words = 0;
    for (auto w = next_word(t, 0); w && fits; w = next_word(t, w->second)) fits = ++words <= kWordLimit;
  }
  if (fits) return std::string(t);
  std::size_t cut = 0;
  std::size_t chars = 0;
  std::size_t words = 0;
  for (auto w = next_word(t, 0); w && words < kWordLimit; w = next_word(t, w->second), ++words) {
    chars += text::char_count(t.substr(cut, w->second - cut));
    if (chars >= kCharLimit) break;
    cut = w->second;
  }
  if (cut == 0) return {};
  return std::string(t.substr(0, cut)) + "\u2026";
}

namespace context_detail {

// How far the context text has come: once it is past a limit, the clip keeps only its start
// and nothing after it can change what is kept.
struct ContextTally {
  std::size_t chars = 0;  // the lines' characters and a line feed after each
  std::size_t words = 0;  // counted up to one past the limit

  // The counts with `line` after the lines so far.
  ContextTally with(std::string_view line) const {
    ContextTally t = *this;
    // Up to four bytes a character: a longer line is past the limit however it counts.
    t.chars += (line.size() > 4 * kCharLimit ? line.size() : text::char_count(line)) + 1;
    for (auto w = next_word(line, 0); w && t.words <= kWordLimit; w = next_word(line, w->second)) ++t.words;
    return t;
  }
  bool past_limits() const { return chars > kCharLimit + 1 || words > kWordLimit; }
};

// The line's words that are no links, cleaned of addresses a stretch at a time, so that a long
// line stops being read once the text is past the clip's limits. A stretch ends before a word
// that holds no "@" and starts with a letter or digit: no address reaches across it (an
// address takes away only brackets and spaces next to it, and the commas and points after it),
// so cleaned apart and joined by a space, such stretches give what the whole line gives
// cleaned.
std::string cleaned_line(std::string_view line, const ContextTally& before) {
  constexpr std::size_t kStretchBytes = 2048;
  std::string out;
  std::string stretch;
  const auto take_stretch = [&] {
    const std::string cleaned = clean_event_text(stretch);
    stretch.clear();
    if (cleaned.empty()) return false;
    if (!out.empty()) out += ' ';
    out += cleaned;
    return before.with(out).past_limits();
  };
  for (auto w = next_word(line, 0); w; w = next_word(line, w->second)) {
    const std::string_view word = line.substr(w->first, w->second - w->first);
    if (looks_like_link(word)) continue;
    const bool apart = text::is_ascii_alnum(word[0]) && word.find('@') == std::string_view::npos;
    if (stretch.size() >= kStretchBytes && apart && take_stretch()) return out;
    if (!stretch.empty()) stretch += ' ';
    stretch += word;
  }
  if (!stretch.empty()) (void)take_stretch();
  return out;
}

}  // namespace context_detail

std::string event_description_context(std::string_view description) {
  static constexpr std::array<std::string_view, 3> kConferencing = {"join zoom meeting", "microsoft teams meeting",
                                                                    "join with google meet"};
  static constexpr std::array<std::string_view, 10> kDialIn = {"meeting id", "meeting-id", "conference id", "passcode",
                                                               "password:",  "pin:",       "dial-in",       "dial in",
                                                               "dial by",    "one tap mobile"};
  const std::string plain = html_to_text(description);
  std::string out;
  ContextTally tally;
  for (const auto line : lines_of(plain)) {
    if (is_separator_line(line)) break;
    bool stop = false;
    for (const auto m : kConferencing) stop = stop || (line.size() >= m.size() && text::ascii_iequals(line.substr(0, m.size()), m));
    if (stop) break;
    if (contains_phrase(line, kDialIn)) continue;
    bool phone = false;
    for (std::size_t k = 0; k + 1 < line.size(); ++k) {
      if (line[k] == '+' && text::is_ascii_digit(line[k + 1])) {
        phone = true;
        break;
      }
    }
    if (phone && digit_count(line) >= 7) continue;
    const std::string cleaned = cleaned_line(line, tally);
    if (cleaned.empty()) continue;
    if (!out.empty()) out += '\n';
    out += cleaned;
    tally = tally.with(cleaned);
    if (tally.past_limits()) break;
  }
  return clip_context_text(out);
}

std::string calendar_context_text(const std::optional<std::string>& title, std::string_view attendees_line) {
  std::string out;
  if (title) {
    std::string cleaned = collapsed(clean_event_text(*title));
    if (!cleaned.empty()) out = "Title: " + cleaned;
  }
  const std::string_view line = text::trim(attendees_line);
  if (!line.empty()) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return clip_context_text(out);
}

}  // namespace velto_core::calendar
