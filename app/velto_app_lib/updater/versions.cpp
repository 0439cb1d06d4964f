/*
 * Reads version texts, ranks them and shortens them for display. Both parsers split at the dots
 * and demand exactly three numbers; the semantic one first cuts off build metadata and pre-release
 * identifiers and also refuses leading zeros. Ranking works on parsed values, so 2.10.0 is above
 * 2.9.0. A text that does not parse is never newer, never at least another version, and has no
 * label.
 */
#include "velto_app_lib/updater/versions.hpp"

#include <charconv>

#include <fmt/format.h>

namespace velto_app_lib::updater {

namespace {

// False for an empty text, so that an empty piece, as in "1..2", is no number.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::uint64_t> read_number(std::string_view s) {
  if (!all_digits(s)) return std::nullopt;
  std::uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // Digits alone are not enough: 18446744073709551616 overflows 64 bits and is refused, not
  // capped.
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The pieces are views into the caller's text and live no longer than it does. An empty text gives
// one empty piece, and a trailing dot adds one.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> out;
  while (true) {
    auto dot = s.find('.');
    out.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

bool identifier_chars(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

// A semantic version's number: no leading zero.
std::optional<std::uint64_t> read_strict_number(std::string_view s) {
  // "0" passes, "01" does not.
  if (s.size() > 1 && s[0] == '0') return std::nullopt;
  return read_number(s);
}

}  // namespace

std::optional<DottedVersion> parse_dotted_version(std::string_view text) {
  auto pieces = split_dots(text);
  if (pieces.size() != 3) return std::nullopt;
  DottedVersion v{};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = read_number(pieces[i]);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  return v;
}

bool version_at_least(const std::optional<std::string>& candidate, std::string_view reference) {
  if (!candidate) return false;
  auto c = parse_dotted_version(*candidate);
  auto r = parse_dotted_version(reference);
  // Arrays compare from the first element on, which is major, minor, patch. If either side does
  // not read, the answer is false.
  return c && r && *c >= *r;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  // Build metadata goes first because it may contain a dash: in "1.0.0+a-b" the dash starts no
  // pre-release.
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    std::string_view build = text.substr(plus + 1);
    for (auto id : split_dots(build)) {
      if (!identifier_chars(id)) return std::nullopt;
    }
    v.build = std::string(build);
    text = text.substr(0, plus);
  }
  // Cuts at the first dash; later ones belong to an identifier, so "1.0.0-x-y" has the single
  // identifier "x-y".
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    for (auto id : split_dots(text.substr(dash + 1))) {
      if (!identifier_chars(id)) return std::nullopt;
      // Numeric identifiers must be strict and fit in 64 bits, which lets compare_versions read
      // them back without failing. "rc.01" is refused, "0a" counts as text.
      if (all_digits(id) && !read_strict_number(id)) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
    text = text.substr(0, dash);
  }
  auto core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto n = read_strict_number(core[i]);
    if (!n) return std::nullopt;
    *parts[i] = *n;
  }
  return v;
}

std::strong_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its pre-releases.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto& x = a.pre_release[i];
    const auto& y = b.pre_release[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    if (xn && yn) {
      // By value, so beta.2 ranks below beta.10.
      if (auto c = read_number(x).value_or(0) <=> read_number(y).value_or(0); c != 0) return c;
    } else if (xn != yn) {
      // A numeric identifier ranks below a textual one.
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x.compare(y) <=> 0; c != 0) {
      return c;
    }
  }
  // With the shared identifiers equal, the longer list ranks higher: 1.0.0-a is below 1.0.0-a.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

bool is_newer_version(std::string_view text, const SemanticVersion& running) {
  auto v = parse_semantic_version(text);
  return v && compare_versions(*v, running) == std::strong_ordering::greater;
}

std::string version_label_of(const SemanticVersion& v) {
  // The label leaves out the pre-release: 2.10.0-rc.1 reads as 2.10.
  if (v.patch == 0) return fmt::format("{}.{}", v.major, v.minor);
  return fmt::format("{}.{}.{}", v.major, v.minor, v.patch);
}

std::optional<std::string> version_label(std::string_view text) {
  auto v = parse_semantic_version(text);
  if (!v) return std::nullopt;
  return version_label_of(*v);
}

}  // namespace velto_app_lib::updater
