// The compositor tests' entry: run as root (as CI runs), the program becomes an unprivileged user
// before anything starts, since the compositors refuse root and a session bus admits only its
// own user.
#include <gtest/gtest.h>

#include <cstdio>

#include "velto_platform/testing/private_wayland.hpp"

int main(int argc, char** argv) {
  if (auto failed = velto_platform::testing::become_unprivileged()) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
