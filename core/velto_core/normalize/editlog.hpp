#pragma once
// Re-assertion of the edit log after cleanup: written forms that the language model turned
// back into spoken words are put back.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velto_core/normalize/normalize_io.hpp"

namespace velto_core::normalize::editlog {

struct ReassertedSpan {
  std::string spoken;
  std::string written;
  std::string_view rule_id;
  EditCategory category = EditCategory::Cardinal;
  friend bool operator==(const ReassertedSpan&, const ReassertedSpan&) = default;
};

struct ReassertResult {
  std::string text;
  std::vector<ReassertedSpan> reasserted;
  std::vector<NormalizeEdit> unrestorable;
  std::uint64_t kept = 0;
};

ReassertResult reassert_normalized_spans(std::string_view cleaned, const std::vector<NormalizeEdit>& edits);

// The first occurrence of `needle` that overlaps no claimed range and stands alone: not
// inside a longer word or number.
std::optional<std::size_t> find_bounded(std::string_view text, std::string_view needle,
                                        const std::vector<ByteRange>& claimed, bool case_insensitive);

bool is_word_or_currency_char(char32_t c);

}  // namespace velto_core::normalize::editlog
