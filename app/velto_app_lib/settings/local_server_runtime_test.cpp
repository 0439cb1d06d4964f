#include "velto_app_lib/settings/local_server_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

#include "velto_base/logging/log.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::settings {
namespace {

// Sets the two override variables for the test's scope.
struct RuntimeEnv {
  RuntimeEnv(const std::string& dir, const std::string& manifest) {
    ::setenv("VELTO_LLAMA_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("VELTO_LLAMA_RUNTIME_MANIFEST", manifest.c_str(), 1);
  }
  ~RuntimeEnv() {
    ::unsetenv("VELTO_LLAMA_RUNTIME_DIR");
    ::unsetenv("VELTO_LLAMA_RUNTIME_MANIFEST");
  }
};

TEST(LocalServerRuntime, NoneWithoutAPinnedBuildOrAReadableOverride) {
  velto_base::testing::TempDir dir;
  velto_base::logging::CaptureSink logs;
  ::unsetenv("VELTO_LLAMA_RUNTIME_DIR");
  EXPECT_FALSE(find_local_server_runtime(dir.path()));
  {
    RuntimeEnv env(dir.path().string(), (dir.path() / "missing.manifest").string());
    EXPECT_FALSE(find_local_server_runtime(dir.path()));
  }
  auto warned = logs.find("local model server runtime not found; local cleanup is unavailable");
  ASSERT_EQ(warned.size(), 2u);
  EXPECT_NE(warned[1].field("detail").find("could not read the runtime manifest"), std::string::npos);
}

}  // namespace
}  // namespace velto_app_lib::settings
