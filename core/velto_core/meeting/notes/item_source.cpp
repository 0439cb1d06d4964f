/*
 * Copies the text lists of the items in a window around a 1-based position, working in 64 bits so
 * that position plus radius cannot wrap.
 */
#include "velto_core/meeting/notes/item_source.hpp"

#include <algorithm>
#include <limits>

namespace velto_core::meeting::notes {

std::vector<std::vector<std::string>> item_lists_around(std::span<const NotesItem> items, std::uint32_t position,
                                                        std::uint32_t radius) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t first = position >= radius ? position - radius : 0;
  const std::uint64_t last = std::min<std::uint64_t>(std::uint64_t{position} + radius, kMax);
  // Only positions 1..items.size() hold an item; the rest of the window is skipped.
  const std::uint64_t from = std::max<std::uint64_t>(first, 1);
  // Past the end the range turns empty: position 9 with radius 2 over three items gives 7 to 3,
  // and the loop never runs.
  const std::uint64_t to = std::min<std::uint64_t>(last, items.size());
  std::vector<std::vector<std::string>> out;
  for (std::uint64_t p = from; p <= to; ++p) out.push_back(items[p - 1].texts);
  return out;
}

}  // namespace velto_core::meeting::notes
