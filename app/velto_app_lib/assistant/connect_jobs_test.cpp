/*
 * Runs the connect jobs against a temporary home folder, with fake services in place of the relay
 * lookup, the client programs and the link opener. Tests put client files where the jobs look for
 * them, call a job through the rig, then check the returned view, the files, the recorded clients
 * and the repair list. Steps within a test build on each other, since files, marks and records
 * stay in the rig between calls. The last test leaves the rig aside and runs real shell scripts
 * through `run_client_command`.
 */
#include "velto_app_lib/assistant/connect_jobs.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "velto_app_lib/assistant/assistant_state.hpp"
#include "velto_app_lib/assistant/testing/files.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;
using A = AssistantAction;
using C = AssistantClient;
using S = ConnectionState;

const std::string kRelay = "/opt/velto/velto-mcp";

// One call of the fake runner, kept so that tests can check which commands ran, and in what order.
struct ProgramRun {
  fs::path program;
  std::vector<std::string> args;
};

// A temporary home, the assistant state, settings in a data folder, and services that record
// what a job runs and opens.
struct ConnectRig {
  // Must stay the first member: `home` and `settings` are built from its path, and members are
  // initialised in the order of declaration.
  velto_base::testing::TempDir dir;
  fs::path home = dir.path() / "home";
  AssistantState state;
  std::shared_ptr<settings::AppState> settings = settings::app_state_init(dir.path() / "data");
  std::vector<ProgramRun> runs;
  std::vector<std::string> links;
  // Reports success but changes no file, so a command client's connect fails at the read-back
  // unless the test puts in a program that writes the entry.
  std::function<RunOutcome(const ProgramRun&)> program = [](const ProgramRun&) { return RunOutcome{RunOutcome::Kind::Succeeded, {}}; };
  bool opener_works = true;
  int repairs_changed = 0;
  std::optional<std::string> relay_error;
  ServerEnv relay_env;  // a login session's: nothing

  // The functions point back at the rig, so a field changed between two calls, such as
  // `relay_env`, takes effect in the next job.
  ConnectServices services() {
    ConnectServices s;
    s.relay = [this]() -> std::expected<std::string, std::string> {
      if (relay_error) return std::unexpected(*relay_error);
      return kRelay;
    };
    s.relay_env = [this] { return relay_env; };
    // A fixed environment keeps the programs of the machine's own user out of the search. Tests
    // put theirs in `.local/bin` under the home, which is searched although `path` does not name
    // it.
    s.env = [this] {
      AssistantEnvSnapshot env;
      env.home = home;
      env.config_home = home / ".config";
      env.path = "/usr/bin:/bin";
      return env;
    };
    s.runner = [this](const fs::path& p, const std::vector<std::string>& args, const std::vector<fs::path>&, std::chrono::milliseconds limit) {
      // The limit is the context's `command_timeout`, which the jobs leave at its default.
      EXPECT_EQ(limit, std::chrono::seconds(20));
      // Noted before the fake answers, so runs that fail are counted too.
      runs.push_back({p, args});
      return program(runs.back());
    };
    s.opener = [this](std::string_view link) -> std::expected<void, std::string> {
      // Noted even when the opener is set to fail, so a test can check the link that was tried.
      links.emplace_back(link);
      if (!opener_works) return std::unexpected(std::string("no handler"));
      return {};
    };
    s.repairs_changed = [this] { ++repairs_changed; };
    return s;
  }
  std::vector<AssistantConnectionView> clients() {
    auto views = assistant_clients_job(state, settings.get(), services());
    // The message is evaluated only when the check fails, so `error()` is not called on a good
    // result.
    EXPECT_TRUE(views) << views.error();
    return views ? *views : std::vector<AssistantConnectionView>{};
  }
  std::expected<AssistantConnectionView, std::string> connect(C client, A action) {
    return assistant_connect_job(state, settings.get(), services(), client, action);
  }
  std::expected<ConnectPlan, std::string> plan(C client, A action) { return connect_plan_job(state, settings.get(), services(), client, action); }
  std::vector<C> recorded() {
    velto_base::sync::LockGuard lock(settings->settings_lock);
    return settings->config.meeting_assistant_connected;
  }
};

// Follows Claude Desktop through its whole life: connect, restart, an entry deleted by hand,
// forget, repair and remove.
TEST(AssistantConnect, ClaudeDesktopIsWrittenRecordedAndAwaitsItsRestart) {
  ConnectRig rig;
  const fs::path file = rig.home / ".config/Claude/claude_desktop_config.json";
  // Only the folder is created. That is enough for the client to count as installed, while the
  // other four have nothing in this home.
  fs::create_directories(file.parent_path());
  const auto first = rig.clients();
  ASSERT_EQ(first.size(), 5u);
  EXPECT_EQ(first[0].state.state, S::NotConnected);
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(first[i].state.state, S::NotInstalled);

  auto plan = rig.plan(C::ClaudeDesktop, A::Connect);
  ASSERT_TRUE(plan) << plan.error();
  // The whole text is compared, so this also fixes the order of the fields, the null for
  // `replaces` and "file" as the way.
  EXPECT_EQ(velto_base::json::to_text(*plan).value(), R"({"client":"claude_desktop","action":"connect","way":"file","target":")" + file.string() +
                                           R"(","text":"\"velto\": {\n  \"command\": \"/opt/velto/velto-mcp\",\n  \"args\": []\n}",)"
                                           R"("replaces":null,"warning":"Quit Claude Desktop first."})");

  auto view = rig.connect(C::ClaudeDesktop, A::Connect);
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->state.state, S::NeedsRestart);
  EXPECT_EQ(view->actions, (std::vector<OfferedAction>{{A::Remove, true}}));
  EXPECT_EQ(inspect_json_config(file).entry, (ServerEntry{kRelay, {}}));
  struct stat st{};
  ::stat(file.c_str(), &st);
  // The file did not exist before, so this is the mode Velto gives a new one: read and write for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(rig.recorded(), std::vector<C>{C::ClaudeDesktop});
  // The restart mark lasts across listings, because nothing has reached the pipe yet.
  EXPECT_EQ(rig.clients()[0].state.state, S::NeedsRestart);

  // Claude Desktop reaches the pipe: connected, and the mark is gone for good.
  {
    velto_base::sync::LockGuard lock(rig.state.lock);
    // A board with one connection named "claude-ai" stands for the restarted client; the next
    // listing sees it and clears the mark.
    rig.state.board = std::make_shared<AssistantConnectionBoard>(nullptr, velto_base::clock::real_clock());
    rig.state.board->set_connection_client(rig.state.board->add_connection(), "claude-ai");
  }
  EXPECT_EQ(rig.clients()[0].state.state, S::Connected);
  {
    // `connect_markers` belongs to `connect_lock`, which no job holds at this point.
    velto_base::sync::LockGuard lock(rig.state.connect_lock);
    EXPECT_TRUE(rig.state.connect_markers.empty());
  }

  // The user deletes the entry by hand: missing, and a repair the attention items show.
  testing::put_file(file, "{ // mine\n  \"remoteToolsDeviceName\": \"x\"\n}\n");
  // The calls so far found nothing to repair, so none of them reported a change.
  EXPECT_EQ(rig.repairs_changed, 0);
  const auto missing = rig.clients()[0];
  EXPECT_EQ(missing.state.state, S::Missing);
  EXPECT_EQ(missing.actions, (std::vector<OfferedAction>{{A::Reconnect, true}, {A::Forget, false}}));
  EXPECT_EQ(assistant_repairs_snapshot(rig.state), (AssistantRepairs{{C::ClaudeDesktop, A::Reconnect}}));
  rig.clients();
  EXPECT_EQ(rig.repairs_changed, 1) << "the same list again changes nothing";
  // With the entry gone there is nothing to remove, and Forget has no plan to show although it can
  // be carried out below.
  EXPECT_EQ(rig.plan(C::ClaudeDesktop, A::Remove).error(), "Claude Desktop changed since this page read it. Try again.");
  EXPECT_EQ(rig.plan(C::ClaudeDesktop, A::Forget).error(), "Claude Desktop changed since this page read it. Try again.");
  // The file now holds `remoteToolsDeviceName`, which adds the second sentence; the first plan,
  // made with no file there, had only the first.
  EXPECT_EQ(rig.plan(C::ClaudeDesktop, A::Reconnect)->warning,
            "Quit Claude Desktop first. Claude's team settings can replace servers added here.");

  auto forgotten = rig.connect(C::ClaudeDesktop, A::Forget);
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->state.state, S::NotConnected);
  EXPECT_EQ(rig.recorded(), std::vector<C>{});
  EXPECT_TRUE(assistant_repairs_snapshot(rig.state).empty());
  EXPECT_EQ(testing::file_text(file), "{ // mine\n  \"remoteToolsDeviceName\": \"x\"\n}\n") << "forget touches no file";

  // An entry of an older install: the repair's plan shows what it replaces.
  testing::put_file(file, R"({"mcpServers": {"velto": {"command": "/old/velto-mcp"}}})");
  // The client was forgotten above and is not recorded now, yet a repair is offered: the entry in
  // the file is enough.
  auto repair = rig.plan(C::ClaudeDesktop, A::Repair);
  ASSERT_TRUE(repair) << repair.error();
  // The old entry had no `args`; the shown text fills in an empty list.
  EXPECT_EQ(repair->replaces, "\"velto\": {\n  \"command\": \"/old/velto-mcp\",\n  \"args\": []\n}");
  ASSERT_TRUE(rig.connect(C::ClaudeDesktop, A::Repair));
  auto removed = rig.connect(C::ClaudeDesktop, A::Remove);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->state.state, S::NotConnected);
  // Removing takes out only the `velto` entry and leaves the surrounding object in place, now
  // empty.
  EXPECT_EQ(testing::file_text(file), R"({"mcpServers": {}})");
}

// The program's runtime folder is not the login manager's: Claude Desktop's entry and the
// editors' links hand the relay XDG_RUNTIME_DIR, and an entry that hands it another folder (or
// none) is repaired, keeping what else the user set; the command-line clients are told it on
// their command lines.
TEST(AssistantConnect, EntriesHandTheRelayARuntimeFolderElsewhere) {
  // `relay_env` stands for the session. Changing it between steps acts like starting Velto in
  // another one, while the client files stay as they were.
  ConnectRig rig;
  const fs::path file = rig.home / ".config/Claude/claude_desktop_config.json";
  fs::create_directories(file.parent_path());
  // The space and the quotes in the folder's name check that the plan, the file and the snippet
  // all escape it.
  rig.relay_env = {{"XDG_RUNTIME_DIR", "/tmp/session \"7\""}};
  const std::string entry_text = "\"velto\": {\n  \"command\": \"/opt/velto/velto-mcp\",\n  \"args\": [],\n  \"env\": {\n"
                                 "    \"XDG_RUNTIME_DIR\": \"/tmp/session \\\"7\\\"\"\n  }\n}";
  auto plan = rig.plan(C::ClaudeDesktop, A::Connect);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->text, entry_text);
  ASSERT_TRUE(rig.connect(C::ClaudeDesktop, A::Connect));
  // No file existed, so the whole text is Velto's: a new object with the entry on a single line.
  EXPECT_EQ(testing::file_text(file),
            "{\n  \"mcpServers\": { \"velto\": {\"command\": \"/opt/velto/velto-mcp\", \"args\": [], "
            "\"env\": {\"XDG_RUNTIME_DIR\": \"/tmp/session \\\"7\\\"\"}} }\n}");
  EXPECT_EQ(rig.clients()[0].state.state, S::NeedsRestart);
  EXPECT_EQ(rig.clients()[0].snippet.text,
            "{\n  \"mcpServers\": {\n    \"velto\": {\n      \"args\": [],\n      \"command\": \"/opt/velto/velto-mcp\",\n"
            "      \"env\": {\n        \"XDG_RUNTIME_DIR\": \"/tmp/session \\\"7\\\"\"\n      }\n    }\n  }\n}");

  // The user adds a variable of their own: still connected.
  testing::put_file(file, R"({"mcpServers": {"velto": {"command": "/opt/velto/velto-mcp", "args": [],
    "env": {"DEBUG": "1", "XDG_RUNTIME_DIR": "/tmp/session \"7\""}}}})");
  // NeedsRestart, as no board was set up and the mark remains. What counts is that the extra
  // variable does not make the entry stale.
  EXPECT_EQ(rig.clients()[0].state.state, S::NeedsRestart);

  // The next session is a login session: the folder the entry names is wrong now.
  rig.relay_env.clear();
  const auto stale = rig.clients()[0];
  EXPECT_EQ(stale.state.state, S::StalePath);
  EXPECT_EQ(stale.actions, (std::vector<OfferedAction>{{A::Repair, true}}));
  EXPECT_EQ(assistant_repairs_snapshot(rig.state), (AssistantRepairs{{C::ClaudeDesktop, A::Repair}}));
  // `startup_repairs` gives an empty list while access is off, so it is turned on before the
  // comparison with the list the jobs keep.
  ASSERT_TRUE(settings::change_settings(*rig.settings, [](velto_core::config::AppConfig& c) {
    c.meeting_assistant_access = velto_core::config::MeetingAssistantAccess::ReadOnly;
  }));
  EXPECT_EQ(startup_repairs(rig.state, rig.settings.get(), rig.services()), (AssistantRepairs{{C::ClaudeDesktop, A::Repair}}));
  auto repair = rig.plan(C::ClaudeDesktop, A::Repair);
  ASSERT_TRUE(repair) << repair.error();
  // The text being replaced shows the user's `DEBUG` too, and the new text below keeps it while
  // dropping the runtime folder.
  EXPECT_NE(repair->replaces->find("\"DEBUG\": \"1\""), std::string::npos) << *repair->replaces;
  EXPECT_EQ(repair->text,
            "\"velto\": {\n  \"command\": \"/opt/velto/velto-mcp\",\n  \"args\": [],\n  \"env\": {\n    \"DEBUG\": \"1\"\n  }\n}");
  auto repaired = rig.connect(C::ClaudeDesktop, A::Repair);
  ASSERT_TRUE(repaired) << repaired.error();
  EXPECT_EQ(repaired->state.state, S::NeedsRestart);
  EXPECT_EQ(inspect_json_config(file).entry, (ServerEntry{kRelay, {}, {{"DEBUG", "1"}}}));
  // Elsewhere again: the folder goes back beside the user's variable.
  rig.relay_env = {{"XDG_RUNTIME_DIR", "/tmp/elsewhere"}};
  EXPECT_EQ(rig.clients()[0].state.state, S::StalePath);
  ASSERT_TRUE(rig.connect(C::ClaudeDesktop, A::Repair));
  EXPECT_EQ(inspect_json_config(file).entry, (ServerEntry{kRelay, {}, {{"DEBUG", "1"}, {"XDG_RUNTIME_DIR", "/tmp/elsewhere"}}}));
  rig.relay_env.clear();
  // The snapshot only reads the stored list, which the repair above emptied; clearing `relay_env`
  // alone starts no new check.
  EXPECT_TRUE(assistant_repairs_snapshot(rig.state).empty());

  // An editor's link carries the folder, and so does a command-line client's entry.
  rig.relay_env = {{"XDG_RUNTIME_DIR", "/tmp/s"}};
  // The folder alone makes Cursor count as installed.
  fs::create_directories(rig.home / ".cursor");
  ASSERT_TRUE(rig.connect(C::Cursor, A::Connect));
  EXPECT_EQ(rig.links, std::vector<std::string>{cursor_install_link(kRelay, rig.relay_env)});
  // The link carries its JSON percent-encoded, so the check looks for the encoded form of the
  // `env` object.
  EXPECT_NE(vscode_install_link(kRelay, rig.relay_env).find("%22env%22%3A%7B%22XDG_RUNTIME_DIR%22%3A%22%2Ftmp%2Fs%22%7D"), std::string::npos);
  testing::put_file(rig.home / ".cursor/mcp.json", R"({"mcpServers": {"velto": {"command": "/opt/velto/velto-mcp"}}})");
  // Index 3 is Cursor. The entry has the right path, but it is stale because it does not hand over
  // the folder.
  EXPECT_EQ(rig.clients()[3].state.state, S::StalePath);
  testing::put_program(rig.home / ".local/bin/claude");
  testing::put_file(rig.home / ".claude.json", R"({"mcpServers": {"velto": {"command": "/opt/velto/velto-mcp", "args": []}}})");
  const auto code = rig.clients()[1];
  EXPECT_EQ(code.state.state, S::StalePath);
  // The `-e` option has to come before `--`, since what follows that is the relay's own command.
  EXPECT_EQ(code.snippet.text, "claude mcp add --scope user velto -e 'XDG_RUNTIME_DIR=/tmp/s' -- '/opt/velto/velto-mcp'");
  auto code_plan = rig.plan(C::ClaudeCode, A::Repair);
  ASSERT_TRUE(code_plan) << code_plan.error();
  // A repair shows two commands, one to a line, in the order they would run.
  EXPECT_EQ(code_plan->text, "claude mcp remove velto --scope user\nclaude mcp add --scope user velto -e 'XDG_RUNTIME_DIR=/tmp/s' -- "
                        "'/opt/velto/velto-mcp'");
  testing::put_file(rig.home / ".claude.json",
                    R"({"mcpServers": {"velto": {"command": "/opt/velto/velto-mcp", "args": [], "env": {"XDG_RUNTIME_DIR": "/tmp/s"}}}})");
  EXPECT_EQ(rig.clients()[1].state.state, S::Connected);
  testing::put_program(rig.home / ".local/bin/codex");
  fs::create_directories(rig.home / ".codex");
  // Codex keeps its settings in TOML. The command is right, but without an `env` table the entry
  // is stale; the next file adds the table and is accepted.
  testing::put_file(rig.home / ".codex/config.toml", "[mcp_servers.velto]\ncommand = \"/opt/velto/velto-mcp\"\nargs = []\n");
  EXPECT_EQ(rig.clients()[2].state.state, S::StalePath);
  testing::put_file(rig.home / ".codex/config.toml",
                    "[mcp_servers.velto]\ncommand = \"/opt/velto/velto-mcp\"\nargs = []\n[mcp_servers.velto.env]\nXDG_RUNTIME_DIR = \"/tmp/s\"\n");
  EXPECT_EQ(rig.clients()[2].state.state, S::Connected);
}

TEST(AssistantConnect, CommandLineClientsChangeTheirOwnSettings) {
  ConnectRig rig;
  testing::put_program(rig.home / ".local/bin/claude");
  testing::put_program(rig.home / ".local/bin/codex");
  const fs::path claude_json = rig.home / ".claude.json";
  // The fake programs change their files as the real ones would.
  rig.program = [&](const ProgramRun& run) {
    // The arguments are `mcp add --scope user velto -- <relay>`, so index 1 is the verb and index
    // 6 the relay's path. The fake writes an entry for an add and an empty object for any other
    // claude run.
    if (run.program.filename() == "claude" && run.args[1] == "add") {
      testing::put_file(claude_json, R"({"mcpServers": {"velto": {"command": ")" + run.args[6] + R"(", "args": []}}})");
    } else if (run.program.filename() == "claude") {
      testing::put_file(claude_json, "{}");
    }
    return RunOutcome{RunOutcome::Kind::Succeeded, {}};
  };
  auto plan = rig.plan(C::ClaudeCode, A::Connect);
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_FALSE(plan->edits_file);
  EXPECT_EQ(plan->target, (rig.home / ".local/bin/claude").string());
  EXPECT_EQ(plan->text, "claude mcp add --scope user velto -- '/opt/velto/velto-mcp'");
  auto view = rig.connect(C::ClaudeCode, A::Connect);
  ASSERT_TRUE(view) << view.error();
  // Connected at once, with no restart to wait for, because the entry was read back after the
  // command.
  EXPECT_EQ(view->state.state, S::Connected);
  EXPECT_EQ(rig.recorded(), std::vector<C>{C::ClaudeCode});

  testing::put_file(claude_json, R"({"mcpServers": {"velto": {"command": "/old"}}})");
  rig.runs.clear();
  ASSERT_TRUE(rig.connect(C::ClaudeCode, A::Repair));
  // The old entry has to go before the new one is added, so a repair takes two runs.
  ASSERT_EQ(rig.runs.size(), 2u);
  EXPECT_EQ(rig.runs[0].args, (std::vector<std::string>{"mcp", "remove", "velto", "--scope", "user"}));
  EXPECT_EQ(rig.runs[1].args, (std::vector<std::string>{"mcp", "add", "--scope", "user", "velto", "--", kRelay}));

  // Failures of the program, in order: the later runs do not happen.
  testing::put_file(claude_json, R"({"mcpServers": {"velto": {"command": "/old"}}})");
  // Each way a run can end, with the message the user gets. The last row is a program that reports
  // success but leaves the old path in the file.
  const std::pair<RunOutcome::Kind, std::string> failures[] = {
      {RunOutcome::Kind::Failed, "Claude Code could not change its settings. Use Copy instead."},
      {RunOutcome::Kind::NotStarted, "Claude Code could not change its settings. Use Copy instead."},
      {RunOutcome::Kind::TimedOut, "Claude Code did not answer. Try again."},
      {RunOutcome::Kind::Succeeded, "Claude Code did not keep the change. Use Copy instead."},
  };
  for (const auto& [kind, message] : failures) {
    rig.runs.clear();
    // This fake writes nothing, so each round starts from the same stale entry.
    rig.program = [kind](const ProgramRun&) { return RunOutcome{kind, {}}; };
    EXPECT_EQ(rig.connect(C::ClaudeCode, A::Repair).error(), message);
    // Only the successful program gets as far as the second command; the others stop after the
    // remove.
    EXPECT_EQ(rig.runs.size(), kind == RunOutcome::Kind::Succeeded ? 2u : 1u);
  }

  // A recorded client whose entry went: forget runs nothing; Codex was never connected.
  testing::put_file(claude_json, "{}");
  // Works because the first connect recorded the client and the failed repairs did not take it off
  // the list.
  ASSERT_TRUE(rig.connect(C::ClaudeCode, A::Forget));
  EXPECT_TRUE(rig.recorded().empty());
  rig.runs.clear();
  EXPECT_EQ(rig.clients()[2].state.state, S::NotConnected);
  // Codex is installed but was never recorded, so there is nothing to forget.
  EXPECT_EQ(rig.connect(C::Codex, A::Forget).error(), "Codex changed since this page read it. Try again.");
  EXPECT_TRUE(rig.runs.empty());
  EXPECT_EQ(rig.plan(C::Codex, A::Forget).error(), "Codex changed since this page read it. Try again.");
}

TEST(AssistantConnect, EditorsOpenTheirLinksAndAreNeverRecorded) {
  ConnectRig rig;
  fs::create_directories(rig.home / ".cursor");
  fs::create_directories(rig.home / ".config/Code");
  // Links have no preview, while the same action is accepted when it is carried out.
  EXPECT_EQ(rig.plan(C::Cursor, A::Connect).error(), "Cursor changed since this page read it. Try again.");
  auto view = rig.connect(C::Cursor, A::Connect);
  ASSERT_TRUE(view) << view.error();
  // This state comes from the mark alone; no editor file has been written yet.
  EXPECT_EQ(view->state.state, S::Opened);
  EXPECT_EQ(rig.links, std::vector<std::string>{cursor_install_link(kRelay)});
  EXPECT_TRUE(rig.recorded().empty());
  testing::put_file(rig.home / ".cursor/mcp.json", R"({"mcpServers": {"velto": {"command": "/opt/velto/velto-mcp"}}})");
  // Once the editor's own file holds the entry, that decides the state in place of the mark.
  EXPECT_EQ(rig.clients()[3].state.state, S::Connected);

  rig.opener_works = false;
  EXPECT_EQ(rig.connect(C::VsCode, A::Connect).error(), "Velto could not open VS Code.");
  // The link was built and handed over before the opener failed.
  EXPECT_EQ(rig.links.back(), vscode_install_link(kRelay));
  EXPECT_EQ(rig.connect(C::VsCode, A::Remove).error(), "VS Code changed since this page read it. Try again.");
}

// Both refusals come before the action: first a relay that cannot be found, then settings that may
// not be written.
TEST(AssistantConnect, RefusalsBeforeAnythingChanges) {
  ConnectRig rig;
  fs::create_directories(rig.home / ".config/Claude");
  rig.relay_error = "Velto could not find its own program file.";
  EXPECT_EQ(rig.connect(C::ClaudeDesktop, A::Connect).error(), "Velto could not find its own program file.");
  EXPECT_EQ(assistant_clients_job(rig.state, rig.settings.get(), rig.services()).error(), "Velto could not find its own program file.");
  rig.relay_error.reset();
  // Makes the settings refuse writes, which the job asks about before it touches the client. The
  // file check below proves that order.
  rig.settings->write_refusal = velto_core::config::ConfigTooNew{};
  EXPECT_EQ(rig.connect(C::ClaudeDesktop, A::Connect).error(), "Update Velto to change settings.");
  EXPECT_FALSE(fs::exists(rig.home / ".config/Claude/claude_desktop_config.json"));
}

TEST(AssistantConnect, ClientProgramsRunWithAnArgumentVectorAndTheUsersPathFirst) {
  velto_base::testing::TempDir dir;
  const fs::path out = dir.path() / "out";
  const fs::path program = dir.path() / "bin" / "claude";
  // The script writes its PATH and then each argument, every one followed by `|`, and exits with
  // `$CODE`. Both `OUT` and `CODE` reach it only if the parent's environment is passed on.
  testing::put_program(program, "#!/bin/sh\nprintf '%s|' \"$PATH\" \"$@\" > \"$OUT\"\nexit \"$CODE\"\n");
  ::setenv("OUT", out.c_str(), 1);
  ::setenv("CODE", "0", 1);
  // A shell would split or run these arguments, so they show that none is in between. The folder
  // `relative` is not absolute and must not turn up in PATH.
  const auto ok = run_client_command(program, {"a b", "'; echo no"}, {dir.path() / "extra", "relative"}, std::chrono::seconds(20));
  EXPECT_EQ(ok.kind, RunOutcome::Kind::Succeeded);
  const std::string user_path = std::getenv("PATH");
  // The user's PATH stays in front, unchanged, followed by the program's folder and the extra one,
  // each named once.
  EXPECT_EQ(testing::file_text(out), user_path + ":" + (dir.path() / "bin").string() + ":" + (dir.path() / "extra").string() + "|a b|'; echo no|");
  ::setenv("CODE", "3", 1);
  EXPECT_EQ(run_client_command(program, {}, {}, std::chrono::seconds(20)).kind, RunOutcome::Kind::Failed);
  // The script waits for a `sleep` in the background, so it is still running when the limit of
  // zero ends the wait.
  testing::put_program(program, "#!/bin/sh\nsleep 100 &\nwait\n");
  EXPECT_EQ(run_client_command(program, {}, {}, std::chrono::milliseconds(0)).kind, RunOutcome::Kind::TimedOut);
  // There is no file at this path, which has to differ from a program that ran and failed.
  EXPECT_EQ(run_client_command(dir.path() / "none", {}, {}, std::chrono::seconds(20)).kind, RunOutcome::Kind::NotStarted);
  ::unsetenv("OUT");
  ::unsetenv("CODE");
}

}  // namespace
}  // namespace velto_app_lib::assistant
