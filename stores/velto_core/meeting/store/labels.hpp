#pragma once
// Speaker placeholders in texts, and the case folding every project and tag match shares.
#include <string>
#include <string_view>
#include <utility>
#include <span>

namespace velto_core::meeting::store {

// (placeholder, replacement): a placeholder is "Speaker " followed by a number.
using LabelRename = std::pair<std::string, std::string>;

// The text with each placeholder ("Speaker " and every ASCII digit after it, not right after a
// letter or digit) that the list names replaced by its replacement; others stay.
std::string clean_label_text(std::string_view text, std::span<const LabelRename> renames);

// Equal after the full Unicode lowercase mapping (final sigma included).
bool labels_equal_folded(std::string_view a, std::string_view b);

}  // namespace velto_core::meeting::store
