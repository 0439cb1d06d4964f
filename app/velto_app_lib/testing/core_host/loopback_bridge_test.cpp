// The core host's bridge serves the built pages' folder and nothing outside it, whatever the
// request's path spells.
#include "velto_app_lib/testing/core_host/loopback_bridge.hpp"

#include <gtest/gtest.h>

namespace velto_app_lib::testing::core_host {
namespace {

TEST(LoopbackBridge, ServesOnlyTheBuiltPagesFolder) {
  struct Case {
    std::string_view path;
    std::optional<std::filesystem::path> file;
  };
  const Case cases[] = {
      {"/", "index.html"},
      {"/index.html", "index.html"},
      {"/assets/app.js", "assets/app.js"},
      {"/assets/./app.js", "assets/app.js"},
      {"/assets/../app.css", "app.css"},
      // A second leading slash would make the rest an absolute path of the machine.
      {"//etc/hostname", "etc/hostname"},
      {"/../etc/hostname", std::nullopt},
      {"/assets/../../etc/hostname", std::nullopt},
      {"/..", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto file = served_file(c.path);
    EXPECT_EQ(file, c.file) << c.path;
    if (file) {
      EXPECT_FALSE(file->is_absolute()) << c.path;
    }
  }
}

}  // namespace
}  // namespace velto_app_lib::testing::core_host
