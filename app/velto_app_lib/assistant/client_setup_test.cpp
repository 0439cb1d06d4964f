/*
 * Runs detection, states and repair lists against a made-up home in a temporary folder. FakeHome
 * supplies a context whose paths lie in that folder, a test adds files or programs, and the
 * resulting view or list is compared with the expected one. The environment is set directly in the
 * context and not read from the process. Separate table tests cover the offered actions and the
 * notes, which need no files.
 */
#include "velto_app_lib/assistant/client_setup.hpp"


#include <gtest/gtest.h>

#include "velto_app_lib/assistant/testing/files.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;
using A = AssistantAction;
using C = AssistantClient;
using S = ConnectionState;

// The member order matters: home is initialised from dir, so dir must be declared first. The home
// folder itself is not created here; the files a test writes bring it into being, and a row that
// writes none sees an empty machine.
struct FakeHome {
  velto_base::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  AssistantSetupContext context() const {
    AssistantSetupContext c;
    c.relay = "/opt/velto/velto-mcp";
    c.env.home = home;
    c.env.config_home = home / ".config";
    // The relative entry is there to be skipped; only the absolute bin folder after it is
    // searched.
    c.env.path = "relative/bin:" + (dir.path() / "bin").string();
    return c;
  }
};

TEST(AssistantClientDetection, StatesAndActionsFromTheFilesInTheHome) {
  // The command differs from the context's relay in letter case only, so rows using this text
  // expect it to match.
  const std::string entry = R"({"mcpServers": {"velto": {"command": "/OPT/velto/velto-mcp", "args": []}}})";
  struct Case {
    std::string what;
    C client;
    // The callback may change both the disk and the context, which lets a row move a folder and
    // point the matching setting at it.
    std::function<void(const FakeHome&, AssistantSetupContext&)> setup;
    bool recorded;
    std::optional<ConnectMark> mark;
    S state;
    std::vector<OfferedAction> actions;
  };
  const Case cases[] = {
      {"nothing there", C::ClaudeDesktop, [](auto&, auto&) {}, true, std::nullopt, S::NotInstalled, {}},
      {"Claude's folder", C::ClaudeDesktop, [](auto& h, auto&) { fs::create_directories(h.home / ".config/Claude"); }, false, std::nullopt,
       S::NotConnected, {{A::Connect, true}}},
      {"Claude's folder under XDG_CONFIG_HOME", C::ClaudeDesktop,
       [](auto& h, auto& c) {
         // Pointing config_home elsewhere shows that the folder is taken from this setting and not
         // built from the home.
         c.env.config_home = h.dir.path() / "xdg";
         fs::create_directories(h.dir.path() / "xdg/Claude");
       },
       false, std::nullopt, S::NotConnected, {{A::Connect, true}}},
      {"an entry in another letter case", C::ClaudeDesktop,
       [&](auto& h, auto&) { testing::put_file(h.home / ".config/Claude/claude_desktop_config.json", entry); }, true, std::nullopt, S::Connected,
       {{A::Remove, true}}},
      {"just written", C::ClaudeDesktop, [&](auto& h, auto&) { testing::put_file(h.home / ".config/Claude/claude_desktop_config.json", entry); }, true,
       ConnectMark::RestartPending, S::NeedsRestart, {{A::Remove, true}}},
      {"just written, already on the pipe", C::ClaudeDesktop,
       [&](auto& h, auto& c) {
         testing::put_file(h.home / ".config/Claude/claude_desktop_config.json", entry);
         // The mark is still RestartPending in this row; the live connection alone turns
         // NeedsRestart into Connected.
         c.desktop_connected = true;
       },
       true, ConnectMark::RestartPending, S::Connected, {{A::Remove, true}}},
      {"the app's arguments for the relay", C::ClaudeDesktop,
       [](auto& h, auto&) {
         // The command is right but velto-mcp takes no arguments, so the extra --mcp makes the
         // entry stale.
         testing::put_file(h.home / ".config/Claude/claude_desktop_config.json",
             R"({"mcpServers": {"velto": {"command": "/opt/velto/velto-mcp", "args": ["--mcp"]}}})");
       },
       false, std::nullopt, S::StalePath, {{A::Repair, true}}},
      {"a file that does not parse", C::ClaudeDesktop, [](auto& h, auto&) { testing::put_file(h.home / ".config/Claude/claude_desktop_config.json", "{"); },
       true, std::nullopt, S::Unreadable, {}},
      {".claude.json but no program", C::ClaudeCode, [&](auto& h, auto&) { testing::put_file(h.home / ".claude.json", entry); }, true, std::nullopt,
       S::NotInstalled, {}},
      {"a recorded entry deleted by hand", C::ClaudeCode,
       [](auto& h, auto&) {
         // The program must exist or the state would be NotInstalled. With it in place, a file
         // without mcpServers has no entry, and the recorded flag turns that into Missing.
         testing::put_program(h.home / ".local/bin/claude");
         testing::put_file(h.home / ".claude.json", R"({"projects": {}})");
       },
       true, std::nullopt, S::Missing, {{A::Reconnect, true}, {A::Forget, false}}},
      {"CLAUDE_CONFIG_DIR", C::ClaudeCode,
       [&](auto& h, auto& c) {
         testing::put_program(h.dir.path() / "bin/claude");
         testing::put_file(h.dir.path() / "cc/.claude.json", entry);
         // With the override set, the file is looked for in cc and not in the home, where this row
         // writes none.
         c.env.claude_config_dir = h.dir.path() / "cc";
       },
       false, std::nullopt, S::Connected, {{A::Remove, true}}},
      {"a program that is not executable", C::Codex, [](auto& h, auto&) { testing::put_file(h.dir.path() / "bin/codex", ""); }, false, std::nullopt,
       S::NotInstalled, {}},
      {"CODEX_HOME", C::Codex,
       [](auto& h, auto& c) {
         testing::put_program(h.home / ".npm-global/bin/codex");
         // An entry without args reads as an empty list, which is what the relay's own path calls
         // for.
         testing::put_file(h.dir.path() / "cx/config.toml", "[mcp_servers.velto]\ncommand = \"/opt/velto/velto-mcp\"\n");
         c.env.codex_home = h.dir.path() / "cx";
       },
       false, std::nullopt, S::Connected, {{A::Remove, true}}},
      {"Codex without a file", C::Codex, [](auto& h, auto&) { testing::put_program(h.home / ".volta/bin/codex"); }, false, std::nullopt,
       S::NotConnected, {{A::Connect, true}}},
      {"Codex with no home known", C::Codex,
       [](auto& h, auto& c) {
         // The program goes on the PATH because, with home reset, the folders under it are no
         // longer searched. Neither a home nor CODEX_HOME then leaves the file's place unknown,
         // hence Unchecked and not NotConnected.
         testing::put_program(h.dir.path() / "bin/codex");
         c.env.home.reset();
       },
       false, std::nullopt, S::Unchecked, {{A::Connect, true}}},
      {"Cursor's folder", C::Cursor, [](auto& h, auto&) { fs::create_directories(h.home / ".cursor"); }, false, std::nullopt, S::NotConnected,
       {{A::Connect, false}}},
      {"Cursor's link opened", C::Cursor, [](auto& h, auto&) { fs::create_directories(h.home / ".cursor"); }, false, ConnectMark::LinkOpened,
       S::Opened, {{A::Connect, false}}},
      {"Cursor's stale entry", C::Cursor, [](auto& h, auto&) { testing::put_file(h.home / ".cursor/mcp.json", R"({"mcpServers": {"velto": {}}})"); }, false,
       std::nullopt, S::StalePath, {{A::Repair, false}}},
      {"VS Code", C::VsCode, [](auto& h, auto&) { fs::create_directories(h.home / ".config/Code"); }, false, std::nullopt, S::Unchecked,
       {{A::Connect, false}}},
      {"VS Code's link opened", C::VsCode, [](auto& h, auto&) { fs::create_directories(h.home / ".config/Code"); }, false,
       ConnectMark::LinkOpened, S::Opened, {{A::Connect, false}}},
  };
  for (const auto& c : cases) {
    // A new home for each row keeps the files of one row from deciding the state of the next.
    FakeHome home;
    auto context = home.context();
    // Runs after the context is made and before the view, since it may change the context that the
    // view reads.
    c.setup(home, context);
    const auto view = connection_view(c.client, context, c.recorded, c.mark);
    EXPECT_EQ(view.state.state, c.state) << c.what;
    EXPECT_EQ(view.actions, c.actions) << c.what;
    EXPECT_EQ(view.name, client_label(c.client));
    // The context's relay_env is left empty, so the snippet without an environment argument must
    // be the same.
    EXPECT_EQ(view.snippet, setup_snippet(context.relay, c.client));
    if (c.state == S::Unreadable) {
      // The path is fixed because the one row expecting Unreadable is a Claude Desktop row.
      const std::string file = (home.home / ".config/Claude/claude_desktop_config.json").string();
      EXPECT_EQ(view.state.error, file + " has an error: the text ends inside an object.");
      // Only the start of the JSON is compared, up to the snippet's place. This fixes the field
      // names and their order, which a reader of the serialised view depends on.
      EXPECT_TRUE(velto_base::json::to_text(view)->starts_with(
          R"({"client":"claude_desktop","name":"Claude Desktop","state":{"state":"unreadable","error":")" + view.state.error +
          R"(","file":")" + file + R"("},"actions":[],"snippet":{"client":"Claude Desktop","place":)"));
    }
  }
}

TEST(AssistantClientDetection, ProgramSearchOrderAndTheNewestNode) {
  FakeHome h;
  auto env = h.context().env;
  const fs::path nvm = h.home / ".nvm/versions/node";
  // Compared as text, v3 would come last and win; compared as numbers it loses to v20. v20.10
  // gives {20, 10}, which is a beginning of {20, 10, 0} and so ranks below it. v21.x would be the
  // highest but is not made of numbers alone, so it is skipped.
  for (const char* v : {"v18.20.4", "v20.9.0", "v20.10", "v20.10.0", "v21.x", "v3"}) testing::put_program(nvm / v / "bin/claude");
  EXPECT_EQ(find_program(env, "claude"), nvm / "v20.10.0/bin/claude");
  // Programs are added from the later search folders towards the earlier ones, so each new one has
  // to take over from the last. In the opposite order the first would keep winning and the checks
  // would prove nothing.
  testing::put_program(h.home / ".local/bin/claude");
  EXPECT_EQ(find_program(env, "claude"), h.home / ".local/bin/claude");
  testing::put_program(h.dir.path() / "bin/claude");
  EXPECT_EQ(find_program(env, "claude"), h.dir.path() / "bin/claude");
  EXPECT_FALSE(find_program(env, "codex"));
}

TEST(AssistantClientDetection, OfferedActionsByWayAndState) {
  using V = std::vector<OfferedAction>;
  // The first list holds for both File and Command, the second for Link. The flag in each action
  // is its need for confirmation.
  const std::tuple<S, V, V> rows[] = {
      {S::NotInstalled, {}, {}},
      {S::NotConnected, {{A::Connect, true}}, {{A::Connect, false}}},
      {S::NeedsRestart, {{A::Remove, true}}, {}},
      {S::Connected, {{A::Remove, true}}, {}},
      {S::StalePath, {{A::Repair, true}}, {{A::Repair, false}}},
      {S::Missing, {{A::Reconnect, true}, {A::Forget, false}}, {}},
      {S::Unreadable, {}, {}},
      {S::Opened, {}, {{A::Connect, false}}},
      {S::Unchecked, {{A::Connect, true}}, {{A::Connect, false}}},
  };
  for (const auto& [state, file_or_command, link] : rows) {
    EXPECT_EQ(offered_actions(SetupWay::File, state, true), file_or_command);
    EXPECT_EQ(offered_actions(SetupWay::Command, state, true), file_or_command);
    EXPECT_EQ(offered_actions(SetupWay::Link, state, true), link);
  }
  // The state alone would give Reconnect as well; the false for installed removes it.
  EXPECT_EQ(offered_actions(SetupWay::Command, S::Missing, false), (V{{A::Forget, false}})) << "only forget without the client";
}

// Covers both ways a repair list comes about: from the files of the recorded clients, and from an
// existing list updated with new views.
TEST(AssistantClientDetection, RepairListsFromStartAndAfterEachCheck) {
  FakeHome h;
  auto context = h.context();
  context.connected = {C::ClaudeDesktop, C::ClaudeCode, C::Codex};
  // One file for each outcome: an old path gives Repair, an empty object gives Reconnect for a
  // recorded client, and the Codex entry that matches the relay gives nothing.
  testing::put_file(h.home / ".config/Claude/claude_desktop_config.json", R"({"mcpServers": {"velto": {"command": "/old/velto-mcp"}}})");
  testing::put_program(h.home / ".local/bin/claude");
  testing::put_file(h.home / ".claude.json", "{}");
  testing::put_program(h.home / ".local/bin/codex");
  testing::put_file(h.home / ".codex/config.toml", "[mcp_servers.velto]\ncommand = \"/opt/velto/velto-mcp\"\n");
  EXPECT_EQ(recorded_client_repairs(context), (AssistantRepairs{{C::ClaudeDesktop, A::Repair}, {C::ClaudeCode, A::Reconnect}}));

  // Fresh views replace what was known of their clients; a client not recorded adds nothing.
  const AssistantRepairs current{{C::ClaudeCode, A::Reconnect}, {C::Cursor, A::Repair}};
  // The views are filled in by hand, since merge_repairs looks only at their client and actions.
  AssistantConnectionView desktop{C::ClaudeDesktop, "", {S::StalePath, "", ""}, {{A::Repair, true}}, {}};
  AssistantConnectionView code{C::ClaudeCode, "", {S::Missing, "", ""}, {{A::Reconnect, true}, {A::Forget, false}}, {}};
  // Claude Code has a fresh view, so its old pair goes, and it does not come back because only
  // Claude Desktop is connected. Cursor has no view and stays. The views arrive in the wrong
  // order, yet the result is in client order.
  EXPECT_EQ(merge_repairs(current, {code, desktop}, {C::ClaudeDesktop}), (AssistantRepairs{{C::ClaudeDesktop, A::Repair}, {C::Cursor, A::Repair}}));
  // The Claude Code pair is dropped and added again behind Cursor, so the equality holds only
  // because the list is sorted at the end.
  EXPECT_EQ(merge_repairs(current, {code}, {C::ClaudeCode}), current);
}

// All four combinations are checked, since the space between the sentences must appear only when
// both are present.
TEST(AssistantClientDetection, ClaudeDesktopNotes) {
  EXPECT_EQ(claude_desktop_notes(false, false), std::nullopt);
  EXPECT_EQ(claude_desktop_notes(true, false), "Quit Claude Desktop first.");
  EXPECT_EQ(claude_desktop_notes(true, true), "Quit Claude Desktop first. Claude's team settings can replace servers added here.");
  EXPECT_EQ(claude_desktop_notes(false, true), "Claude's team settings can replace servers added here.");
}

}  // namespace
}  // namespace velto_app_lib::assistant
