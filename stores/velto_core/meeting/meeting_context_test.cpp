/*
 * Runs set_text_if_changed over a table of contexts and compares the return value and the whole
 * resulting context, text and count together.
 */
#include "velto_core/meeting/meeting_context.hpp"

#include <gtest/gtest.h>

namespace velto_core::meeting {
namespace {

TEST(SetTextIfChanged, CountsRealChangesOnly) {
  struct Case {
    const char* what;
    MeetingContext before;
    std::string text;
    bool changed;
    MeetingContext after;
  };
  const Case cases[] = {
      {"same text", {"Q3 planning", 4}, "Q3 planning", false, {"Q3 planning", 4}},
      {"new text", {"Q3 planning", 4}, "Q4 planning", true, {"Q4 planning", 5}},
      {"emptied", {"Q3 planning", 4}, "", true, {"", 5}},
      {"first text", {"", 0}, "Budget", true, {"Budget", 1}},
      {"empty stays empty", {"", 0}, "", false, {"", 0}},
      {"count saturates", {"a", 4294967295u}, "b", true, {"b", 4294967295u}},
      {"differs in case only", {"budget", 1}, "Budget", true, {"Budget", 2}},
  };
  // Copied by value because the table is const and the call edits `before` in place; the second
  // check therefore has to follow the call.
  for (auto c : cases) {
    EXPECT_EQ(set_text_if_changed(c.before, c.text), c.changed) << c.what;
    EXPECT_EQ(c.before, c.after) << c.what;
  }
}

}  // namespace
}  // namespace velto_core::meeting
