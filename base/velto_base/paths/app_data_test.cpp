/*
 * Runs app_data_dir over a table of environments and compares the whole path.
 */
#include "velto_base/paths/app_data.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

namespace {

struct EnvCase {
  // Null stands for an unset variable, which is a separate case from an empty one.
  const char* xdg;
  const char* home;
  const char* expected;
};

TEST(AppDataDir, FollowsXdgDataHome) {
  const EnvCase cases[] = {
      {"/data", "/home/u", "/data/ai.velto.app"},
      {nullptr, "/home/u", "/home/u/.local/share/ai.velto.app"},
      {"", "/home/u", "/home/u/.local/share/ai.velto.app"},
      {"relative/dir", "/home/u", "/home/u/.local/share/ai.velto.app"},
  };
  for (const auto& c : cases) {
    // Each case sets or clears both variables, so none inherits the one before.
    if (c.xdg) setenv("XDG_DATA_HOME", c.xdg, 1); else unsetenv("XDG_DATA_HOME");
    setenv("HOME", c.home, 1);
    auto dir = velto_base::paths::app_data_dir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
}

}  // namespace
