/*
 * Checks the functions that read a client's configuration file and those that build entries,
 * commands, links and snippets for it. The reader tests write a text to a file in a temporary
 * folder, inspect that file and compare the kind, the entry and the exact error sentence. The
 * builder tests compare whole strings, so a change in spacing, key order or quoting shows up as a
 * failure. The tests share no state; within a reader test one file is rewritten for each row.
 */
#include "velto_app_lib/assistant/client_entries.hpp"


#include <gtest/gtest.h>

#include "velto_app_lib/assistant/testing/files.hpp"
#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;
using K = ConfigInspection::Kind;

// Malformed text and wrongly shaped text are kept apart. A velto value of the wrong type still
// counts as an entry, with empty fields, so it can later be seen as pointing at the wrong place,
// while a wrong type or a duplicate further out makes the file Unreadable.
TEST(ClientEntries, JsonConfigurationsReadTheEntryOrSayWhatIsWrong) {
  velto_base::testing::TempDir dir;
  const fs::path file = dir.path() / "mcp.json";
  const std::string shown = file.string();
  struct Case {
    std::string text;
    K kind;
    ServerEntry entry;
    std::string error;
  };
  // Columns count from 1 and name the start of the offending token. In the row with single quotes,
  // "mcpServers" fills columns 2 to 13 and the inner brace is column 26, so the quote is 27. For
  // 0x1F the report is column 7, where the number starts, not column 8 with the x. Comments and
  // trailing commas are accepted. One element that is not text empties the whole args list instead
  // of being skipped.
  const Case cases[] = {
      {"", K::NoEntry, {}, ""},
      {" \n\t", K::NoEntry, {}, ""},
      {"{\"mcpServers\": {\"other\": {}}}", K::NoEntry, {}, ""},
      {"// mine\n{ \"mcpServers\": { /* ours */ \"velto\": {\"args\": [\"--mcp\",], \"command\": \"/a/velto\",}, }, }\n", K::Entry,
       {"/a/velto", {"--mcp"}}, ""},
      {"{\"mcpServers\": {\"velto\": 5}}", K::Entry, {}, ""},
      {"{\"mcpServers\": {\"velto\": {\"command\": 3, \"args\": [\"--mcp\", 1]}}}", K::Entry, {}, ""},
      {"{\"mcpServers\": {\"velto\": {'command': 'x'}}}", K::Unreadable, {}, shown + " has an error: unexpected character at line 1 column 27."},
      {"{\"a\": 0x1F}", K::Unreadable, {}, shown + " has an error: unexpected character at line 1 column 7."},
      {"[]", K::Unreadable, {}, shown + " is not a settings object."},
      {"{\"mcpServers\": null}", K::Unreadable, {}, "mcpServers in " + shown + " is not a list of servers."},
      {"{\"mcpServers\": {}, \"mcpServers\": {}}", K::Unreadable, {}, shown + " has mcpServers more than once."},
      {"{\"mcpServers\": {\"velto\": {}, \"velto\": {}}}", K::Unreadable, {}, shown + " has velto more than once."},
      {"{\"a\": \"\xff\"}", K::Unreadable, {}, "Velto could not read " + shown + "."},
  };
  // This has to run before the loop, whose first put_file creates the file.
  EXPECT_EQ(inspect_json_config(file).kind, K::NoEntry) << "a missing file";
  for (const auto& c : cases) {
    testing::put_file(file, c.text);
    const auto found = inspect_json_config(file);
    EXPECT_EQ(found.kind, c.kind) << c.text;
    EXPECT_EQ(found.entry, c.entry) << c.text;
    EXPECT_EQ(found.error, c.error) << c.text;
    if (c.kind == K::Unreadable) { EXPECT_EQ(found.file, shown); }
  }
  // The key is looked up at the top level only, and a dot in it is an ordinary character, not a
  // path into nested objects. The value's type does not matter, as the number here shows.
  testing::put_file(file, "{\"remoteToolsDeviceName\": 1, \"x\": {\"remoteToolsDeviceName\": 2}}");
  EXPECT_TRUE(json_config_has_key(file, "remoteToolsDeviceName"));
  EXPECT_FALSE(json_config_has_key(file, "x.remoteToolsDeviceName"));
  testing::put_file(file, "{\"x\": {\"remoteToolsDeviceName\": 2}}");
  EXPECT_FALSE(json_config_has_key(file, "remoteToolsDeviceName"));
  EXPECT_FALSE(json_config_has_key(dir.path() / "none.json", "x"));
  // A file past any size an assistant writes is not read, nor a folder in the file's place.
  testing::put_file(file, "{" + std::string(kMaxClientConfigBytes, ' ') + "}");
  // The two braces around kMaxClientConfigBytes spaces make the text two bytes longer than the
  // limit. Its syntax is valid, so the size alone causes the error.
  EXPECT_EQ(inspect_json_config(file).error, "Velto could not read " + shown + ".");
  // The name has to be free before a folder can be created under it.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(inspect_json_config(file).error, "Velto could not read " + shown + ".");
}

// TOML errors carry no position, so one sentence serves every Unreadable row. As with JSON, a
// velto of the wrong type is an empty entry, but an mcp_servers of the wrong type is Unreadable.
TEST(ClientEntries, CodexConfigurationsReadTheEntry) {
  velto_base::testing::TempDir dir;
  const fs::path file = dir.path() / "config.toml";
  const std::string bad = file.string() + " has an error.";
  struct Case {
    std::string text;
    K kind;
    ServerEntry entry;
  };
  const Case cases[] = {
      {"", K::NoEntry, {}},
      {"model = \"o3\"\n[mcp_servers]\n", K::NoEntry, {}},
      {"# mine\nmodel = 'o3' # a comment\n\n[mcp_servers.other]\ncommand = \"x\"\n\n[mcp_servers.velto]\ncommand = \"/a/velto-mcp\"\n"
       "args = []\nenv = { A = \"1\", \"b.c\" = [1, 2.5, true] }\nstarted = 1979-05-27 07:32:00Z\n",
       K::Entry, {"/a/velto-mcp", {}, {{"A", "1"}}}},
      {"[mcp_servers]\nvelto.command = '''/a/\nvelto'''\nvelto.args = [\n  \"--mcp\", # why\n  \"\\u00e9\\t\",\n]\n", K::Entry,
       {"/a/\nvelto", {"--mcp", "\xc3\xa9\t"}}},
      {"mcp_servers = { velto = { command = \"/v\", args = [\"a\", 1] } }", K::Entry, {"/v", {}}},
      {"[[mcp_servers.velto]]\ncommand = \"/v\"\n", K::Entry, {}},
      // Saved by an editor that writes a byte-order mark first.
      {"\xEF\xBB\xBF[mcp_servers.velto]\r\ncommand = \"/v\"\r\n", K::Entry, {"/v", {}}},
      {"[mcp_servers]\nvelto = 1\n", K::Entry, {}},
      {"mcp_servers = 3\n", K::Unreadable, {}},
      {"[mcp_servers]\n[mcp_servers]\n", K::Unreadable, {}},
      {"a = 1\na = 2\n", K::Unreadable, {}},
      {"a = \"open\n", K::Unreadable, {}},
      {"a = [1, 2\n", K::Unreadable, {}},
      {"a = nope\n", K::Unreadable, {}},
      {"a = \"\\q\"\n", K::Unreadable, {}},
      {"[a\n", K::Unreadable, {}},
      {"a = 1 b = 2\n", K::Unreadable, {}},
  };
  EXPECT_EQ(inspect_codex_config(file).kind, K::NoEntry) << "a missing file";
  for (const auto& c : cases) {
    testing::put_file(file, c.text);
    const auto found = inspect_codex_config(file);
    EXPECT_EQ(found.kind, c.kind) << c.text;
    EXPECT_EQ(found.entry, c.entry) << c.text;
    EXPECT_EQ(found.error, c.kind == K::Unreadable ? bad : "") << c.text;
  }
}

// The file name decides the arguments: velto-mcp in any letter case takes none, and any other
// program, such as the app itself, needs --mcp.
TEST(ClientEntries, AnEntryPointsAtTheRelayWithItsExactArguments) {
  const std::string relay = "/opt/Velto/velto-mcp", app = "/opt/Velto/velto_app";
  EXPECT_EQ(relay_args(relay), std::vector<std::string>{});
  EXPECT_EQ(relay_args("/opt/VELTO-MCP"), std::vector<std::string>{});
  EXPECT_EQ(relay_args(app), std::vector<std::string>{"--mcp"});
  // The command is compared without regard to letter case but otherwise character by character, so
  // a trailing space or a doubled slash already makes it a different program. The arguments must
  // equal those relay_args gives for that path: the relay with --mcp fails, and so does the app
  // without it.
  const std::tuple<ServerEntry, std::string, bool> cases[] = {
      {{relay, {}}, relay, true},
      {{"/OPT/velto/VELTO-mcp", {}}, relay, true},
      {{relay + " ", {}}, relay, false},
      {{"/opt/Velto//velto-mcp", {}}, relay, false},
      {{relay, {"--mcp"}}, relay, false},
      {{app, {"--mcp"}}, app, true},
      {{app, {}}, app, false},
  };
  for (const auto& [entry, to, points] : cases) EXPECT_EQ(points_at_relay(entry, to), points) << entry.command;
}

// Each step changes what lies beside the app, so the order matters. Expected paths go through
// fs::canonical because the result is canonical too, which keeps the test valid when the temporary
// folder is reached through a symbolic link.
TEST(ClientEntries, TheRelayIsTheProgramBesideTheAppElseTheAppItself) {
  velto_base::testing::TempDir dir;
  const fs::path app = dir.path() / "velto_app";
  testing::put_file(app, "");
  EXPECT_EQ(*relay_exe_path(app), fs::canonical(app).string());
  fs::create_directory(dir.path() / "velto-mcp");
  EXPECT_EQ(*relay_exe_path(app), fs::canonical(app).string()) << "a folder is not the relay";
  // The folder has to go before a file can take its name.
  fs::remove(dir.path() / "velto-mcp");
  testing::put_file(dir.path() / "velto-mcp", "");
  EXPECT_EQ(*relay_exe_path(app), (fs::canonical(dir.path()) / "velto-mcp").string());
  EXPECT_EQ(relay_exe_path(dir.path() / "gone").error(), "Velto could not find its own program file.");
}

TEST(ClientEntries, CommandsLinksAndTextsForEachClient) {
  const std::string relay = "/home/o'neil/velto-mcp", app = "/opt/velto_app";
  EXPECT_EQ(render_server_entry({relay, {}}), "\"velto\": {\n  \"command\": \"/home/o'neil/velto-mcp\",\n  \"args\": []\n}");
  EXPECT_EQ(render_server_entry({"C:\\R\\v\"", {"--mcp", "b"}}),
            "\"velto\": {\n  \"command\": \"C:\\\\R\\\\v\\\"\",\n  \"args\": [\n    \"--mcp\",\n    \"b\"\n  ]\n}");

  using A = AssistantAction;
  using Lists = std::vector<std::vector<std::string>>;
  // Everything after "--" is the command to register, so --mcp there is passed to the app and not
  // read as an option of the client's program.
  const std::vector<std::string> claude_add{"mcp", "add", "--scope", "user", "velto", "--", app, "--mcp"};
  const std::vector<std::string> claude_remove{"mcp", "remove", "velto", "--scope", "user"};
  const std::vector<std::string> codex_add{"mcp", "add", "velto", "--", app, "--mcp"};
  EXPECT_EQ(claude_code_commands(A::Connect, app), Lists{claude_add});
  // Order matters in a Claude Code repair: the old entry is removed before the new one is added.
  // Codex repairs with a single add, and Forget has no command for either client.
  EXPECT_EQ(claude_code_commands(A::Repair, app), (Lists{claude_remove, claude_add}));
  EXPECT_EQ(claude_code_commands(A::Remove, app), Lists{claude_remove});
  EXPECT_EQ(claude_code_commands(A::Forget, app), Lists{});
  EXPECT_EQ(codex_commands(A::Repair, app), Lists{codex_add});
  EXPECT_EQ(codex_commands(A::Reconnect, app), Lists{codex_add});
  EXPECT_EQ(codex_commands(A::Remove, app), (Lists{{"mcp", "remove", "velto"}}));

  // An apostrophe cannot stand inside single quotes, so it closes them, adds an escaped apostrophe
  // and opens them again: o'neil becomes o'\''neil.
  EXPECT_EQ(command_text(AssistantClient::ClaudeCode, A::Repair, relay),
            "claude mcp remove velto --scope user\nclaude mcp add --scope user velto -- '/home/o'\\''neil/velto-mcp'");
  EXPECT_EQ(command_text(AssistantClient::Codex, A::Connect, app), "codex mcp add velto -- '/opt/velto_app' --mcp");
  EXPECT_EQ(command_text(AssistantClient::Codex, A::Forget, app), "");
  // A runtime folder the relay must be told: after the server's name, quoted for the shell.
  const ServerEnv elsewhere{{"XDG_RUNTIME_DIR", "/tmp/run o'k"}};
  // The argument lists hold the raw value, apostrophe included, because they are separate
  // arguments. Quoting appears only in command_text, which is meant for a shell.
  EXPECT_EQ(claude_code_commands(A::Connect, relay, elsewhere),
            (Lists{{"mcp", "add", "--scope", "user", "velto", "-e", "XDG_RUNTIME_DIR=/tmp/run o'k", "--", relay}}));
  EXPECT_EQ(codex_commands(A::Connect, app, elsewhere),
            (Lists{{"mcp", "add", "velto", "--env", "XDG_RUNTIME_DIR=/tmp/run o'k", "--", app, "--mcp"}}));
  EXPECT_EQ(command_text(AssistantClient::ClaudeCode, A::Connect, relay, elsewhere),
            "claude mcp add --scope user velto -e 'XDG_RUNTIME_DIR=/tmp/run o'\\''k' -- '/home/o'\\''neil/velto-mcp'");
  EXPECT_EQ(command_text(AssistantClient::Codex, A::Connect, app, elsewhere),
            "codex mcp add velto --env 'XDG_RUNTIME_DIR=/tmp/run o'\\''k' -- '/opt/velto_app' --mcp");

  // Base64 without padding, with "==", with "+" and with "/".
  EXPECT_EQ(cursor_install_link("/o/velto-mcp"),
            "cursor://anysphere.cursor-deeplink/mcp/install?name=velto&config="
            "eyJhcmdzIjpbXSwiY29tbWFuZCI6Ii9vL3ZlbHRvLW1jcCJ9");
  // The padding follows from the JSON's length. With /o/velto-mcp it is 36 bytes, a multiple of 3,
  // so there is none. Here it is 37 bytes, one over, which gives "==", written as %3D%3D in the
  // link. The next two are 38 bytes and end in a single %3D, with "+" and "/" escaped as %2B and
  // %2F.
  EXPECT_EQ(cursor_install_link("/o/v>?"),
            "cursor://anysphere.cursor-deeplink/mcp/install?name=velto&config="
            "eyJhcmdzIjpbIi0tbWNwIl0sImNvbW1hbmQiOiIvby92Pj8ifQ%3D%3D");
  EXPECT_EQ(cursor_install_link("/o/v~~>"),
            "cursor://anysphere.cursor-deeplink/mcp/install?name=velto&config="
            "eyJhcmdzIjpbIi0tbWNwIl0sImNvbW1hbmQiOiIvby92fn4%2BIn0%3D");
  EXPECT_EQ(cursor_install_link("/o/v???"),
            "cursor://anysphere.cursor-deeplink/mcp/install?name=velto&config="
            "eyJhcmdzIjpbIi0tbWNwIl0sImNvbW1hbmQiOiIvby92Pz8%2FIn0%3D");
  // This link carries percent-encoded JSON without Base64, with the name inside the object. The é
  // is encoded as its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(vscode_install_link("/é/velto-mcp"),
            "vscode:mcp/install?%7B%22args%22%3A%5B%5D%2C%22command%22%3A%22%2F%C3%A9%2Fvelto-mcp%22%2C%22name%22%3A%22velto%22%7D");

  // Here args comes before command, the reverse of render_server_entry, because the snippet is a
  // whole JSON document with its keys in alphabetical order.
  EXPECT_EQ(setup_snippet(app, AssistantClient::ClaudeDesktop),
            (SetupSnippet{"Claude Desktop", "claude_desktop_config.json (Settings \u203a Developer \u203a Edit Config)",
                          "{\n  \"mcpServers\": {\n    \"velto\": {\n      \"args\": [\n        \"--mcp\"\n      ],\n"
                          "      \"command\": \"/opt/velto_app\"\n    }\n  }\n}"}));
  EXPECT_EQ(setup_snippet(relay, AssistantClient::Cursor).text,
            "{\n  \"mcpServers\": {\n    \"velto\": {\n      \"args\": [],\n      \"command\": \"/home/o'neil/velto-mcp\"\n    }\n  }\n}");
  EXPECT_EQ(setup_snippet(relay, AssistantClient::ClaudeCode),
            (SetupSnippet{"Claude Code", "a terminal", "claude mcp add --scope user velto -- '/home/o'\\''neil/velto-mcp'"}));
  // The JSON is one shell argument, so the apostrophe in the path is escaped for the shell while
  // the JSON's own double quotes stay as they are.
  EXPECT_EQ(setup_snippet(relay, AssistantClient::VsCode),
            (SetupSnippet{"VS Code", "a terminal",
                          "code --add-mcp '{\"args\":[],\"command\":\"/home/o'\\''neil/velto-mcp\",\"name\":\"velto\"}'"}));
}

}  // namespace
}  // namespace velto_app_lib::assistant
