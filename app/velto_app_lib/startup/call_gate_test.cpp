#include "velto_app_lib/startup/call_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto_app_lib::startup {
namespace {

TEST(CallGate, HoldsCallsUntilOpenThenRunsThemInOrder) {
  CallGate gate;
  std::vector<std::string> ran;
  gate.pass([&] { ran.push_back("a"); });
  gate.pass([&] {
    ran.push_back("b");
    // A call that comes while the held ones run waits its turn behind them.
    gate.pass([&] { ran.push_back("d"); });
  });
  gate.pass([&] { ran.push_back("c"); });
  EXPECT_TRUE(ran.empty());
  EXPECT_FALSE(gate.is_open());

  gate.open();
  EXPECT_TRUE(gate.is_open());
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c", "d"}));
  gate.pass([&] { ran.push_back("e"); });
  EXPECT_EQ(ran.back(), "e");
}

}  // namespace
}  // namespace velto_app_lib::startup
