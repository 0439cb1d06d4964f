#include "velto_core/normalize/editlog.hpp"

#include <algorithm>

#include "itn/text.hpp"
#include "velto_core/normalize/vocabulary.hpp"

namespace velto_core::normalize::editlog {
namespace {

namespace text = itn::text;

bool bytes_match(std::string_view a, std::string_view b, bool case_insensitive) {
  if (!case_insensitive) return a == b;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (text::ascii_lower(a[i]) != text::ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

bool is_word_or_currency_char(char32_t c) {
  if (vocabulary::is_word_char(c)) return true;
  switch (c) {
    case U'#': case U'$': case U'%': case U'&': case U'+': case U'-': case U'/': case U'@': case U'_':
    case U'\u00A3': case U'\u00A5': case U'\u00B0': case U'\u20AC': case U'\u20B9':
      return true;
    default:
      return false;
  }
}

std::optional<std::size_t> find_bounded(std::string_view s, std::string_view needle,
                                        const std::vector<ByteRange>& claimed, bool case_insensitive) {
  if (needle.empty() || needle.size() > s.size()) return std::nullopt;
  for (std::size_t p = 0; p + needle.size() <= s.size(); ++p) {
    const std::size_t end = p + needle.size();
    if (!text::is_char_boundary(s, p) || !text::is_char_boundary(s, end)) continue;
    if (!bytes_match(s.substr(p, needle.size()), needle, case_insensitive)) continue;
    const bool overlaps =
        std::any_of(claimed.begin(), claimed.end(), [&](const ByteRange& r) { return r.start < end && p < r.end; });
    if (overlaps) continue;
    if (p > 0 && is_word_or_currency_char(text::code_point_before(s, p))) continue;
    if (end < s.size()) {
      std::size_t len = 1;
      const char32_t after = text::code_point_at(s, end, &len);
      if (is_word_or_currency_char(after)) continue;
      // "3" is not present in "3.5" nor "1" in "1,000"; a full stop ending a sentence is fine.
      if ((after == U'.' || after == U',') && end + len < s.size() &&
          vocabulary::is_word_char(text::code_point_at(s, end + len))) {
        continue;
      }
    }
    return p;
  }
  return std::nullopt;
}

ReassertResult reassert_normalized_spans(std::string_view cleaned, const std::vector<NormalizeEdit>& edits) {
  ReassertResult result;
  std::vector<ByteRange> claimed;
  struct Pending {
    std::size_t start;
    std::size_t end;
    const std::string* written;
  };
  std::vector<Pending> pending;
  for (const NormalizeEdit& edit : edits) {
    if (const auto p = find_bounded(cleaned, edit.written, claimed, false)) {
      claimed.push_back({*p, *p + edit.written.size()});
      ++result.kept;
      continue;
    }
    if (edit.category == EditCategory::Snippet) {
      result.unrestorable.push_back(edit);
      continue;
    }
    if (const auto p = find_bounded(cleaned, edit.spoken, claimed, true)) {
      claimed.push_back({*p, *p + edit.spoken.size()});
      pending.push_back({*p, *p + edit.spoken.size(), &edit.written});
      result.reasserted.push_back({edit.spoken, edit.written, edit.rule_id, edit.category});
      continue;
    }
    result.unrestorable.push_back(edit);
  }
  result.text = std::string(cleaned);
  std::stable_sort(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) { return a.start > b.start; });
  for (const Pending& p : pending) result.text.replace(p.start, p.end - p.start, *p.written);
  return result;
}

}  // namespace velto_core::normalize::editlog
