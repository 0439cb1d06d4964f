/*
 * Runs cap_name_40_chars over a table of names, covering blank input, trimming at both ends and
 * the cut at 40 characters.
 */
#include "velto_base/text/cap_name.hpp"

#include <gtest/gtest.h>

namespace velto_base::text {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(CapName40Chars, TrimsAndCutsByCharacters) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<std::string> expected;
  };
  // The multi-byte rows would fail if bytes were counted: 41 four-byte characters are 164 bytes
  // and must come back as 160.
  const Case cases[] = {
      {"blank", "   ", std::nullopt},
      {"empty", "", std::nullopt},
      {"Unicode blanks only", "\u3000\u00a0\t\n", std::nullopt},
      {"trimmed", "  Ada Lovelace \n", "Ada Lovelace"},
      {"45 letters", std::string(45, 'a'), std::string(40, 'a')},
      {"cut leaves a blank at the end", std::string(39, 'b') + " tail", std::string(39, 'b')},
      {"40 multi-byte letters", repeat("\xc3\xa9", 40), repeat("\xc3\xa9", 40)},
      {"41 four-byte characters", repeat("\xf0\x9f\x8e\xa4", 41), repeat("\xf0\x9f\x8e\xa4", 40)},
      {"ideographic space around", "\u3000Zoë\u3000", "Zoë"},
  };
  // A failed row prints its label and the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(cap_name_40_chars(c.name), c.expected) << c.what;
}

}  // namespace
}  // namespace velto_base::text
