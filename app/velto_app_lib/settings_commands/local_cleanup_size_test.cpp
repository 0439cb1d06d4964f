// Choosing the local cleanup size through the registry: refused where the machine offers one
// model or a meeting runs, saved otherwise.
#include <filesystem>

#include <gtest/gtest.h>

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/local_profile.hpp"
#include "velto_app_lib/settings_commands/settings_commands.hpp"
#include "velto_app_lib/testing/fake_app.hpp"

namespace velto_app_lib::settings_commands {
namespace {

// Runs one command with the same arguments three times and changes only the app's state in
// between. The refusals come in the order the command checks them: first the machine's table, then
// the running meeting, then the save.
TEST(LocalCleanupSizeCommand, RefusalsThenTheSavedChoice) {
  testing::FakeApp fx;
  const auto data = fx.dir.path() / "data";
  std::filesystem::create_directories(data);
  fx.app->states().settings = settings::app_state_init(data);
  fx.start_services();
  // The cell holds no profile yet, so the first run meets a table without a large size.
  fx.app->states().local_profile = std::make_shared<settings::LocalProfileCell>();
  commands::Registry registry;
  register_settings_commands(registry);
  auto run = [&] { return registry.run(*fx.app, "set_local_cleanup_size", *velto_base::json::parse(R"({"size":"large"})")); };

  EXPECT_EQ(run().error(), "This computer has one cleanup model.");  // not classified yet: the base table

  settings::LocalProfile gpu;
  gpu.level = velto_core::trace::LocalProfileLevel::Gpu;
  gpu.machine_class = velto_core::trace::LocalProfileLevel::Gpu;
  // With this profile the table check passes, so the next refusal can only come from the meeting
  // check behind it.
  fx.app->states().local_profile->put(gpu);
  fx.app->process().meeting_session_active.store(1);
  EXPECT_EQ(run().error(), "Finish the meeting first.");
  fx.app->process().meeting_session_active.store(0);

  auto saved = run();
  ASSERT_TRUE(saved) << saved.error();
  auto& st = *fx.app->states().settings;
  // The config is shared state, so it is read under its lock.
  velto_base::sync::LockGuard lock(st.settings_lock);
  EXPECT_EQ(st.config.local_cleanup_size, velto_core::config::LocalCleanupSize::Large);
}

}  // namespace
}  // namespace velto_app_lib::settings_commands
