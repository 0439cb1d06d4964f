// The machine's local profile at start-up: classified through the local runtime's probe, and
// keyed by the build the user's own server names itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "velto_app_lib/dictation/cleanup_servers_test_support.hpp"
#include "velto_app_lib/machine/machine.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings/local_server_runtime.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_base/testing/eventually.hpp"
#include "velto_platform/child_process/linux_child_process.hpp"

namespace velto_app_lib::startup {
namespace {

std::string file_text(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LocalProfileAtStart, IsClassifiedAtStartWithTheServersOwnBuild) {
  dictation::testing::LocalServerStandin server;
  testing::FakeApp fx;
  fx.app->states().machine.get()->processes = velto_platform::child_process::linux_process_spawner();
  velto_base::logging::CaptureSink logs;
  ASSERT_TRUE(setup_hook(*fx.app));
  auto& cell = *fx.app->states().local_profile;
  ASSERT_TRUE(velto_base::testing::eventually([&] { return cell.get().has_value(); }));
  const auto classified = logs.find("local model profile classified");
  ASSERT_EQ(classified.size(), 1u);
  EXPECT_EQ(classified[0].field("runtime"), "b7001");
  auto profile = cell.get();
  EXPECT_EQ(profile->runtime, "b7001");
  EXPECT_NE(file_text(*fx.app->paths().data_dir / "local-machine.json").find(R"("runtime":"b7001")"), std::string::npos);
}

// A server of the user's own names its build; a replaced one names another, the bundled one is
// known by its pin.
TEST(LocalProfileAtStart, TheUsersOwnServerIsKnownByTheBuildItNames) {
  auto processes = velto_platform::child_process::linux_process_spawner();
  for (const auto& [mode, build] : {std::pair{std::string(), std::string("b7001")}, std::pair{std::string("build=7002"), std::string("b7002")}}) {
    dictation::testing::LocalServerStandin server(mode);
    auto found = settings::find_local_server_runtime("/nonexistent");
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->own);
    settings::BackendProbeCache cache;
    EXPECT_EQ(settings::local_runtime_build(cache, *found, *processes), build);
  }
  settings::BackendProbeCache cache;
  const settings::LocalServerRuntime bundled{"/nonexistent/llama-server", {"b11382", "00", ""}, false};
  EXPECT_EQ(settings::local_runtime_build(cache, bundled, *processes), "b11382");
}

}  // namespace
}  // namespace velto_app_lib::startup
