// Commands beside long work: a download and a check of a server that never answers each hold a
// thread of their own, and a page's other calls still answer at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "velto_app_lib/commands/dispatch.hpp"
#include "velto_app_lib/startup/command_table.hpp"
#include "velto_app_lib/startup/startup.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_app_lib/updater/update_test_support.hpp"

namespace velto_app_lib::startup {
namespace {

namespace desk = velto_platform::desktop;
using Outcome = std::expected<std::string, std::string>;
using namespace std::chrono_literals;

// A guard against a hang, not a timing expectation.
constexpr auto kPatience = std::chrono::seconds(60);

std::future<Outcome> call(commands::Dispatcher& d, shell::App& app, std::string command, std::string args) {
  auto p = std::make_shared<std::promise<Outcome>>();
  auto f = p->get_future();
  d.dispatch(app, desk::PageCall{"main", std::move(command), std::move(args)},
             [p](desk::ShellResult<std::string> r) { p->set_value(std::move(r)); });
  return f;
}

bool answered(std::future<Outcome>& f) { return f.wait_for(0s) == std::future_status::ready; }

TEST(LongWork, SettingsAnswerWhileADownloadAndADeadServerCheckHold) {
  updater::testing::UpdateServer updates;
  updater::testing::TestSigner signer;
  const auto package = updater::testing::make_zip(
      {{"velto_app", "the new version", 0755}, {std::string(updater::kProgramMarkFile), updater::program_mark_text()}});
  updates.offer("2.11.0", package, signer.sign(package, "version:2.11.0"));
  {
    std::lock_guard lock(updates.mutex);
    updates.hold_package = true;
  }
  updater::testing::SilentServer dead;
  testing::FakeApp fx({}, testing::test_context_updating_from(updates.endpoint_template(), signer.public_key_base64()));
  // An installed program, so that the update downloads.
  const auto program_dir = fx.app->paths().program.parent_path();
  std::filesystem::create_directories(program_dir);
  std::ofstream(program_dir / std::string(updater::kProgramMarkFile)) << updater::program_mark_text();
  ASSERT_TRUE(setup_hook(*fx.app));
  commands::Dispatcher dispatcher(std::make_shared<commands::Registry>(application_commands()));

  auto install = call(dispatcher, *fx.app, "install_update", "{}");
  ASSERT_TRUE(updates.wait_for_package_requests(1));
  auto check = call(dispatcher, *fx.app, "verify_own_server",
                    R"({"draft":{"baseUrl":")" + dead.url("/v1") +
                        R"(","model":"m","credential":{"kind":"none"},"checkStructured":false}})");
  ASSERT_TRUE(dead.wait_for_requests());

  auto settings = call(dispatcher, *fx.app, "get_settings", "{}");
  ASSERT_EQ(settings.wait_for(kPatience), std::future_status::ready);
  // It answered while both were still held, not once one of them had given up.
  EXPECT_FALSE(answered(install));
  EXPECT_FALSE(answered(check));
  const auto view = settings.get();
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->starts_with("{")) << *view;

  dead.release();
  {
    std::lock_guard lock(updates.mutex);
    updates.hold_package = false;
  }
  updates.released.notify_all();
  ASSERT_EQ(install.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(check.wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace velto_app_lib::startup
