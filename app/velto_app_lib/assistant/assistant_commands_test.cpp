/*
 * Runs the assistant commands by name through a real registry, over a fake app and a temporary
 * home, and checks the replies as the page would receive them. The fixture redirects the
 * environment variables that decide where clients and the runtime folder are looked for, then puts
 * them back. A separate test without the fixture checks how tool calls and connect results are
 * turned into telemetry words.
 */
#include "velto_app_lib/assistant/assistant_commands.hpp"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/usage_signals.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/testing/fake_app.hpp"
#include "velto_base/json/value.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;
namespace tel = velto_core::telemetry;

// The page's commands over a home of the test's own: HOME and XDG_CONFIG_HOME point into it.
class AssistantCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "CLAUDE_CONFIG_DIR", "CODEX_HOME", "XDG_RUNTIME_DIR"}) {
      // The value is copied into a string before the variable is unset, since the pointer from
      // getenv may not stay valid. A variable that was not set is not recorded, so teardown leaves
      // it unset.
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, v);
      ::unsetenv(name);
    }
    // A session whose runtime folder is not the login manager's.
    ::setenv("XDG_RUNTIME_DIR", (fx_.dir.path() / "run").c_str(), 1);
    home_ = fx_.dir.path() / "home";
    fs::create_directories(home_ / ".cursor");
    // The program the relay entry names.
    fs::create_directories(fx_.app->paths().program.parent_path());
    // An empty file is enough, but it has to exist: fs::canonical in the test below throws for a
    // missing path.
    std::ofstream(fx_.app->paths().program) << "";
    ::setenv("HOME", home_.c_str(), 1);
    fx_.app->states().assistant = std::make_shared<AssistantState>();
    fx_.app->states().settings = settings::app_state_init(fx_.dir.path() / "data");
    fx_.start_services();
    // Registration only stores the handlers; they look up the app's states when run, so the states
    // set above are found at call time.
    register_assistant_commands(registry_);
  }
  // HOME and XDG_RUNTIME_DIR are the only variables the setup gives new values, so these two are
  // unset first in case they had no earlier value; the loop then restores those that had one.
  void TearDown() override {
    ::unsetenv("HOME");
    ::unsetenv("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  // Arguments that do not parse are passed on as a default value instead of failing here, so the
  // registry decides what to answer.
  commands::Reply run(std::string_view name, std::string_view args = "{}") {
    auto v = velto_base::json::parse(args);
    return registry_.run(*fx_.app, name, v ? *v : velto_base::json::Value{});
  }

  velto_app_lib::testing::FakeApp fx_;
  fs::path home_;
  commands::Registry registry_;
  // Name and former value of each variable that was set before the test.
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(AssistantCommandsTest, ListPlanAndConnectThroughTheRegistry) {
  auto clients = run("assistant_clients");
  ASSERT_TRUE(clients) << clients.error();
  auto list = velto_base::json::parse(*clients);
  ASSERT_TRUE(list && list->is_array());
  // An assertion rather than an expectation, because the lines below index items 3 and 4 directly.
  ASSERT_EQ(list->items().size(), 5u);
  EXPECT_EQ(list->items()[3].find("state")->find("state")->as_string(), "notConnected");
  EXPECT_EQ(list->items()[4].find("client")->as_string(), "vs_code");

  // The plan is refused while the connect further down succeeds with the same arguments, so a
  // connect does not depend on an accepted plan.
  EXPECT_EQ(run("assistant_connect_plan", R"({"client":"cursor","action":"connect"})").error(),
            "Cursor changed since this page read it. Try again.");
  // "open" is not an action and "emacs" is not a client, so both calls fail; the count of opened
  // links below also shows that neither opened anything.
  EXPECT_FALSE(run("assistant_connect", R"({"client":"cursor","action":"open"})"));
  EXPECT_FALSE(run("assistant_connect", R"({"client":"emacs","action":"connect"})"));

  auto connected = run("assistant_connect", R"({"client":"cursor","action":"connect"})");
  ASSERT_TRUE(connected) << connected.error();
  // The state is "opened", not connected: the command has handed over an install link, and
  // finishing the install is up to Cursor.
  EXPECT_NE(connected->find(R"("state":{"state":"opened"})"), std::string::npos) << *connected;
  // The fake opener's list is guarded by its own mutex, which is held to the end of the test while
  // the list is read.
  velto_base::sync::LockGuard lock(fx_.desk.opener->mutex);
  ASSERT_EQ(fx_.desk.opener->opened.size(), 1u);
  // The link hands the relay the session's runtime folder, which it would not find by itself.
  EXPECT_EQ(fx_.desk.opener->opened[0], cursor_install_link(fs::canonical(fx_.app->paths().program).string(),
                                                            {{"XDG_RUNTIME_DIR", (fx_.dir.path() / "run").string()}}));
}

// Checks the exact words sent, so renaming an enum's text shows up here as a failure.
TEST(AssistantUsageSignals, ToolCallsAndConnectsInTheTelemetrysTerms) {
  const auto call = tool_call_signal({ToolName::GetTranscript, ToolOutcome::BothFilters, AssistantClient::VsCode});
  const auto& tc = std::get<tel::UsageSignal::ToolCall>(call.value);
  EXPECT_EQ(tel::signal_text(tc.tool), "get_transcript");
  EXPECT_EQ(tel::signal_text(tc.outcome), "both_filters");
  EXPECT_EQ(tel::signal_text(tc.client), "vs_code");
  // A call without a known client is still counted, under "other".
  const auto unknown = std::get<tel::UsageSignal::ToolCall>(tool_call_signal({ToolName::ListMeetings, ToolOutcome::Unreadable, {}}).value);
  EXPECT_EQ(tel::signal_text(unknown.client), "other");
  EXPECT_EQ(tel::signal_text(unknown.outcome), "unreadable");

  const std::pair<AssistantAction, std::string_view> results[] = {
      {AssistantAction::Connect, "connected"}, {AssistantAction::Remove, "removed"}, {AssistantAction::Repair, "repaired"},
      {AssistantAction::Reconnect, "reconnected"}};
  for (const auto& [action, text] : results) {
    auto signal = connect_signal(AssistantClient::Codex, action, true);
    ASSERT_TRUE(signal);
    EXPECT_EQ(tel::signal_text(std::get<tel::UsageSignal::Connect>(signal->value).result), text);
    // The same action gives no signal once it is marked as failed.
    EXPECT_FALSE(connect_signal(AssistantClient::Codex, action, false));
  }
  // Forget has no word in the telemetry, so even a successful one yields nothing.
  EXPECT_FALSE(connect_signal(AssistantClient::Codex, AssistantAction::Forget, true));
}

}  // namespace
}  // namespace velto_app_lib::assistant
