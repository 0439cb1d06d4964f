#pragma once
// The view of a transcript the notes pass checks its answers against: items addressed by
// 1-based position, each with a text and a list of texts.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velto_core::meeting::notes {

struct NotesItem {
  std::string text;
  std::vector<std::string> texts;
};

// The text lists of the items from `position - radius` to `position + radius` (both
// included, clamped to the 32-bit range) in ascending order; position 0 and positions past
// the last item are skipped.
std::vector<std::vector<std::string>> item_lists_around(std::span<const NotesItem> items, std::uint32_t position,
                                                        std::uint32_t radius);

}  // namespace velto_core::meeting::notes
