#include "velto_app_lib/shell/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::shell {
namespace {

// A part that ends may hand in another while the application goes (a meeting its end stops
// asks for its notes pass, whose job is made then): that one ends too, before the parts go.
TEST(AppTeardown, RunsTheEndsHandedInWhileItEnds) {
  std::vector<std::string> ended;
  {
    testing::FakeApp fx;
    App& app = *fx.app;
    app.end_before_teardown([&] { ended.push_back("first"); });
    app.end_before_teardown([&] {
      ended.push_back("meeting");
      app.end_before_teardown([&] { ended.push_back("notes"); });
    });
    fx.app.reset();
  }
  EXPECT_EQ(ended, (std::vector<std::string>{"meeting", "notes", "first"}));
}

}  // namespace
}  // namespace velto_app_lib::shell
