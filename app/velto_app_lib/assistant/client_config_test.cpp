/*
 * Checks both layers of the configuration editor. The ClientConfigEdit tests pass strings to
 * edit_mcp_servers and compare whole texts or error sentences, so a single stray byte fails them.
 * The ClientConfigWrite tests run write_client_entry on real files in temporary folders and look
 * at the outcome kind, the content, the mode bits and what else is left in the folder. Those steps
 * build on one another: each starts from the file, mode and backup that the step before left
 * behind, so they cannot be reordered freely.
 */
#include "velto_app_lib/assistant/client_config.hpp"

#include <fstream>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "velto_base/testing/temp_dir.hpp"

namespace velto_app_lib::assistant {
namespace {

namespace fs = std::filesystem;

// The entry has no variables, and kValue is the exact one-line text expected for it: no "env" key
// at all, but "args" written even though it is empty.
const ServerEntry kEntry{"/opt/velto/velto-mcp", {}};
const std::string kValue = R"({"command": "/opt/velto/velto-mcp", "args": []})";

TEST(ClientConfigEdit, PutsTheEntryInAndKeepsEveryOtherByte) {
  struct Case {
    std::string before, after;
  };
  // The expected texts pin the layout rules. A new property copies the indentation and line ends
  // of its neighbours: a tab and \r\n in the Windows case, the same line in {"a":1}. A trailing
  // comma after "other" becomes the separator before "velto", so no second one is added, and a
  // comment after the last value stays behind the inserted text.
  const Case cases[] = {
      {"", "{\n  \"mcpServers\": { \"velto\": " + kValue + " }\n}"},
      {"  \n", "{\n  \"mcpServers\": { \"velto\": " + kValue + " }\n}"},
      {"{}", "{\n  \"mcpServers\": { \"velto\": " + kValue + " }\n}"},
      {"// mine\n{\n  \"theme\": \"dark\", // keep\n  /* servers */ \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n  },\n}\n",
       "// mine\n{\n  \"theme\": \"dark\", // keep\n  /* servers */ \"mcpServers\": {\n    \"other\": {\"command\": \"x\"},\n    \"velto\": " +
           kValue + "\n  },\n}\n"},
      {"{\"mcpServers\":{\"a\":1}}", "{\"mcpServers\":{\"a\":1, \"velto\": " + kValue + "}}"},
      // Windows line ends and tabs, a comment after the last value, an empty list with a comment.
      {"{\r\n\t\"a\": 1 // c\r\n}\r\n", "{\r\n\t\"a\": 1,\r\n\t\"mcpServers\": { \"velto\": " + kValue + " } // c\r\n}\r\n"},
      {"{\n\t\"mcpServers\": { /* none yet */ }\n}", "{\n\t\"mcpServers\": {\n\t  \"velto\": " + kValue + "\n\t /* none yet */ }\n}"},
      {"  {   }  ", "  {\n    \"mcpServers\": { \"velto\": " + kValue + " }\n  }  "},
      {"{\n  \"mcpServers\": {\n    \"velto\": {\"command\": \"/OPT/velto/velto-mcp\"} // old\n  }\n}",
       "{\n  \"mcpServers\": {\n    \"velto\": " + kValue + " // old\n  }\n}"},
  };
  for (const auto& c : cases) {
    auto r = edit_mcp_servers(c.before, "c.json", kEntry);
    // Two layers are checked: r is false when the text was refused, *r is empty when there was
    // nothing to change. Only when both hold is **r the new text.
    ASSERT_TRUE(r && *r) << c.before << (r ? "" : r.error());
    EXPECT_EQ(**r, c.after) << c.before;
    // Feeding the result back must give an empty optional; otherwise every later write would
    // rewrite a file that is already right.
    EXPECT_FALSE(*edit_mcp_servers(**r, "c.json", kEntry)) << "a second edit changes nothing";
  }
}

TEST(ClientConfigEdit, TakesTheEntryOutAndRefusesWhatItCannotEdit) {
  // Exactly one comma has to go with the entry, whether it stands first, in the middle or last.
  // With {"a": 1, "velto": {},} the trailing comma of the list survives as {"a": 1,}. A comment
  // between the removed entry and the next property goes too.
  const std::pair<std::string, std::string> removals[] = {
      {"{\"mcpServers\": {\"velto\": {}}}", "{\"mcpServers\": {}}"},
      {"{\"mcpServers\": {\"a\": 1, \"velto\": {}, \"b\": 2}}", "{\"mcpServers\": {\"a\": 1, \"b\": 2}}"},
      {"{\"mcpServers\": {\"velto\": {}, /* c */ \"b\": 2}}", "{\"mcpServers\": {\"b\": 2}}"},
      {"{\"mcpServers\": {\"a\": 1, \"velto\": {},}}", "{\"mcpServers\": {\"a\": 1,}}"},
  };
  for (const auto& [before, after] : removals) {
    auto r = edit_mcp_servers(before, "c.json", std::nullopt);
    ASSERT_TRUE(r && *r) << before;
    EXPECT_EQ(**r, after);
  }
  // With no "mcpServers" there is nothing to take out, which is success with no new text and not
  // an error.
  EXPECT_FALSE(*edit_mcp_servers("{\"a\": 1}", "c.json", std::nullopt));
  // Duplicate names are refused because it would be unclear which of the two to edit. In the last
  // case the column is that of the name's opening quote, the 17th byte, and not of the bad byte
  // two places further on. The trailing comma in the second case is accepted, so the complaint
  // there is about the list's type.
  const std::pair<std::string, std::string> refusals[] = {
      {"[1]", "c.json is not a settings object."},
      {"{\"mcpServers\": [], }", "mcpServers in c.json is not a list of servers."},
      {"{\"mcpServers\": {}, \"mcpServers\": {}}", "c.json has mcpServers more than once."},
      {"{\"mcpServers\": {\"velto\": 1, \"velto\": 2}}", "c.json has velto more than once."},
      {"{\"a\": /* open", "c.json has an error: a comment is not closed."},
      {"{\"a\": 1} x", "c.json has an error: there is more after the settings."},
      {"{\"mcpServers\": {\"v\xfa\": 1}}", "c.json has an error: unexpected character at line 1 column 17."},
  };
  for (const auto& [text, message] : refusals) {
    auto r = edit_mcp_servers(text, "c.json", kEntry);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), message);
  }
}

// Permission bits only, without the file type. stat follows links, so for a link this is the mode
// of its target.
mode_t mode_of(const fs::path& p) {
  struct stat st{};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Reads the bytes as they are, with no line-end conversion; a file that cannot be opened gives an
// empty text.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ClientConfigWrite, ReplacesTheFileWholeKeepsItsModeAndItsFirstBackup) {
  velto_base::testing::TempDir home;
  const fs::path file = home.path() / "Claude" / "claude_desktop_config.json";
  fs::create_directories(file.parent_path());
  // Taking an entry out of a missing file is already done, and must not create the file.
  EXPECT_EQ(write_client_entry(file, std::nullopt, home.path()).kind, ConfigWriteOutcome::Kind::AlreadySet);
  EXPECT_FALSE(fs::exists(file));
  ASSERT_EQ(write_client_entry(file, kEntry, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  EXPECT_EQ(mode_of(file), 0600u);
  // There was no earlier file, so there is nothing to back up.
  EXPECT_FALSE(fs::exists(file.string() + ".velto.bak"));

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // mode is changed and the entry written.
  std::ofstream(file, std::ios::trunc) << "{ // mine\n}\n";
  ::chmod(file.c_str(), 0640);
  ASSERT_EQ(write_client_entry(file, kEntry, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  EXPECT_EQ(mode_of(file), 0600u) << "the group loses its reading";
  EXPECT_EQ(read(file.string() + ".velto.bak"), "{ // mine\n}\n");
  EXPECT_EQ(write_client_entry(file, kEntry, home.path()).kind, ConfigWriteOutcome::Kind::AlreadySet);
  // A different command and argument force a second real change, which must not overwrite the
  // backup taken before the first.
  ASSERT_EQ(write_client_entry(file, ServerEntry{"/other", {"--x"}}, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  EXPECT_EQ(read(file.string() + ".velto.bak"), "{ // mine\n}\n");  // the first one stays
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path())) ++files;
  // The two files are the configuration and its backup.
  EXPECT_EQ(files, 2u);  // no temporary file is left

  // A link stays a link; its target changes.
  const fs::path link = home.path() / "link.json";
  fs::create_symlink(file, link);
  // Removal goes through the link: the link itself must survive and the text of the file behind it
  // must change.
  ASSERT_EQ(write_client_entry(link, std::nullopt, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read(file).find("velto"), std::string::npos);

  // Taking the entry out keeps the file's mode; a link out of the client's folder is refused.
  ASSERT_EQ(write_client_entry(link, kEntry, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  ::chmod(file.c_str(), 0644);
  // Putting the entry in had narrowed the mode to 0600, so 0644 is set by hand first; a removal
  // then has to leave it as it finds it.
  ASSERT_EQ(write_client_entry(link, std::nullopt, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  EXPECT_EQ(mode_of(file), 0644u);
  // The entry is put back so that the refused removal below has something to leave untouched.
  ASSERT_EQ(write_client_entry(link, kEntry, home.path()).kind, ConfigWriteOutcome::Kind::Written);
  const fs::path folder = home.path() / "Other";
  fs::create_directories(folder);
  fs::create_symlink(file, folder / "c.json");
  // Here `folder` is passed as the home. The link lies inside it but its target does not, so the
  // target's place decides, not the link's.
  EXPECT_EQ(write_client_entry(folder / "c.json", std::nullopt, folder).message, "Velto could not save c.json.");
  EXPECT_NE(read(file).find("velto"), std::string::npos);
}

TEST(ClientConfigWrite, RefusesOutsideTheHomeUnreadableAndReadOnlyFiles) {
  velto_base::testing::TempDir home, elsewhere;
  const fs::path outside = elsewhere.path() / "c.json";
  EXPECT_EQ(write_client_entry(outside, kEntry, home.path()).message, "Velto could not save c.json.");
  // A missing parent folder is reported, not created.
  EXPECT_EQ(write_client_entry(home.path() / "no" / "c.json", kEntry, home.path()).message, "Velto did not find the folder for c.json.");
  const fs::path bad = home.path() / "c.json";
  std::ofstream(bad) << "{\"a\": }";
  auto r = write_client_entry(bad, kEntry, home.path());
  EXPECT_EQ(r.kind, ConfigWriteOutcome::Kind::Unreadable);
  // In {"a": } the closing brace is the 7th character, where a value was expected.
  EXPECT_EQ(r.message, "c.json has an error: unexpected character at line 1 column 7.");
  std::ofstream(bad, std::ios::trunc) << "{\"a\": \"\xff\"}";
  // Text that is not valid UTF-8 is refused as unreadable before any column is worked out, unlike
  // the direct call to edit_mcp_servers above.
  EXPECT_EQ(write_client_entry(bad, kEntry, home.path()).message, "Velto could not read c.json.");
  // Root may write whatever the mode bits say, so the read-only case means something only for
  // other users.
  if (::geteuid() != 0) {
    std::ofstream(bad, std::ios::trunc) << "{}";
    ::chmod(bad.c_str(), 0400);
    EXPECT_EQ(write_client_entry(bad, kEntry, home.path()).message, "c.json is read-only.");
    // The refusal has to come before the backup is made, or a failed attempt would leave a file
    // behind.
    EXPECT_FALSE(fs::exists(bad.string() + ".velto.bak"));
  }
}

}  // namespace
}  // namespace velto_app_lib::assistant
