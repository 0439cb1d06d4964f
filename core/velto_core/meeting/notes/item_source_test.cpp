/*
 * Checks which positions a window takes in at both ends of the list, past it, and with an empty
 * list.
 */
#include "velto_core/meeting/notes/item_source.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting::notes {
namespace {

using Lists = std::vector<std::vector<std::string>>;

TEST(ItemListsAround, TakesTheWindowThatHoldsItems) {
  const std::vector<NotesItem> items = {{"one", {"a1"}}, {"two", {"b1", "b2"}}, {"three", {}}};
  struct Case {
    std::uint32_t position, radius;
    Lists expected;
  };
  // In the first row 2 - 5 would wrap around in unsigned arithmetic, so it needs the start held at
  // 0 to find anything.
  const Case cases[] = {
      {2, 5, {{"a1"}, {"b1", "b2"}, {}}},
      {0, 0, {}},
      {2, 0, {{"b1", "b2"}}},
      {1, 1, {{"a1"}, {"b1", "b2"}}},
      {3, 1, {{"b1", "b2"}, {}}},
      {9, 2, {}},
      {4294967295u, 4294967295u, {{"a1"}, {"b1", "b2"}, {}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(item_lists_around(items, c.position, c.radius), c.expected) << c.position << " ± " << c.radius;
  }
  EXPECT_TRUE(item_lists_around({}, 1, 3).empty());
}

}  // namespace
}  // namespace velto_core::meeting::notes
