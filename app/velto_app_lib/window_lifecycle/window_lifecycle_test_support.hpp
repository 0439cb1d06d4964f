#pragma once
// The window tests' fixture: an application over the fake desktop with its two windows. The
// bodies compile once, in window_lifecycle_test_support.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::window_lifecycle {

// A monitor whose work area is x, y, w by h (a 40 pixel panel below it) at that scale.
velto_platform::desktop::Monitor work_area(int x, int y, unsigned w, unsigned h, double scale);

struct Shell : ::testing::Test {
  testing::FakeApp fx;
  std::shared_ptr<velto_platform::desktop::FakeWindow> main, overlay;
  void SetUp() override;
  // Settings that show (or not) the taskbar button while the window is open.
  void settings(bool in_dock);
  // A meeting in progress.
  void live_meeting();
  // The events the shell emitted, in order.
  std::vector<std::pair<std::string, std::string>> emitted();
};

}  // namespace velto_app_lib::window_lifecycle
