#include "velto_core/normalize/editlog.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "itn/text.hpp"
#include "velto_core/normalize/vocabulary.hpp"

namespace velto_core::normalize::editlog {
namespace {

namespace text = itn::text;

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

namespace {

std::string ascii_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = text::ascii_lower(c);
  return out;
}

// The first position from `from` on where `needle` stands alone in `s` and overlaps no claimed
// range. `hay` is `s`, or `s` with its ASCII letters lowered (the same byte offsets) for a
// case-insensitive search with a lowered needle: the search jumps from one match of the bytes to
// the next instead of trying every position.
std::optional<std::size_t> find_bounded_in(std::string_view s, std::string_view hay, std::string_view needle,
                                           const std::vector<ByteRange>& claimed, std::size_t from) {
  if (needle.empty() || needle.size() > s.size()) return std::nullopt;
  for (std::size_t p = hay.find(needle, from); p != std::string_view::npos; p = hay.find(needle, p + 1)) {
    const std::size_t end = p + needle.size();
    if (!text::is_char_boundary(s, p) || !text::is_char_boundary(s, end)) continue;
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

// The searches of one re-assertion. Each needle's search picks up where its last one ended: a
// position refused once stays refused (the text does not change and the claimed ranges only
// grow), and a position found is claimed at once. So a long text with many edits is not
// searched from its start for every one of them.
class BoundedSearch {
 public:
  explicit BoundedSearch(std::string_view s) : s_(s) {}

  std::optional<std::size_t> find(std::string_view needle, const std::vector<ByteRange>& claimed, bool case_insensitive) {
    if (case_insensitive && !lowered_) lowered_ = ascii_lowered(s_);
    std::string key = case_insensitive ? ascii_lowered(needle) : std::string(needle);
    auto& from = resume_[{key, case_insensitive}];
    if (from > s_.size()) return std::nullopt;
    const auto found = find_bounded_in(s_, case_insensitive ? std::string_view(*lowered_) : s_, key, claimed, from);
    from = found ? *found + 1 : s_.size() + 1;
    return found;
  }

 private:
  std::string_view s_;
  std::optional<std::string> lowered_;
  std::map<std::pair<std::string, bool>, std::size_t> resume_;
};

}  // namespace

std::optional<std::size_t> find_bounded(std::string_view s, std::string_view needle,
                                        const std::vector<ByteRange>& claimed, bool case_insensitive) {
  if (!case_insensitive) return find_bounded_in(s, s, needle, claimed, 0);
  return find_bounded_in(s, ascii_lowered(s), ascii_lowered(needle), claimed, 0);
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
  BoundedSearch search(cleaned);
  for (const NormalizeEdit& edit : edits) {
    if (const auto p = search.find(edit.written, claimed, false)) {
      claimed.push_back({*p, *p + edit.written.size()});
      ++result.kept;
      continue;
    }
    if (edit.category == EditCategory::Snippet) {
      result.unrestorable.push_back(edit);
      continue;
    }
    if (const auto p = search.find(edit.spoken, claimed, true)) {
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
