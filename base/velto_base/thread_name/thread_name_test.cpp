#include "velto_base/thread_name/thread_name.hpp"

#include <gtest/gtest.h>

namespace velto_base::thread_name {
namespace {

TEST(OsThreadName, CutsToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string name;
    std::string expected;
  };
  const Case cases[] = {
      {"velto-audio", "velto-audio"},
      {"velto-123456789", "velto-123456789"},
      {"velto-hotkey-hold-to-talk-win", "velto-hotkey-ho"},
      // "é" takes bytes 15 and 16; it must not be split.
      {"velto-abcdefghé-x", "velto-abcdefgh"},
  };
  for (const auto& c : cases) EXPECT_EQ(os_thread_name(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace velto_base::thread_name
