/*
 * Checks the two ways find_local_server_runtime can come back empty-handed: an empty folder with
 * no override set, and an override whose manifest does not exist. RuntimeEnv sets the override
 * variables and unsets them when it leaves scope, so they do not leak into later tests.
 */
#include "velto_app_lib/settings/local_server_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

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
  ::unsetenv("VELTO_LLAMA_RUNTIME_DIR");
  // The variable is cleared first because one inherited from the shell would send this lookup to
  // the user's own runtime.
  auto none = find_local_server_runtime(dir.path());
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().starts_with("the local model server runtime was not found: ")) << none.error();
  RuntimeEnv env(dir.path().string(), (dir.path() / "missing.manifest").string());
  auto unreadable = find_local_server_runtime(dir.path());
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().find("could not read the runtime manifest"), std::string::npos) << unreadable.error();
}

}  // namespace
}  // namespace velto_app_lib::settings
