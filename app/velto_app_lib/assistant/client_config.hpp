#pragma once
// The relay's entry in a JSON-with-comments client configuration (Claude Desktop's), edited in
// place: only the "velto" property (or a new "mcpServers") changes, every other byte stays, and
// the file is replaced whole through a temporary file of its own, never half-written.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_app_lib::assistant {

struct ServerEntry {
  std::string command;
  std::vector<std::string> args;
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// The text with the entry put in (or taken out, with none); none when nothing changes; an
// error sentence when the text cannot be edited. `name` is the file's name for the sentences.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> edit_mcp_servers(std::string_view text, std::string_view name,
                                                                                      const std::optional<ServerEntry>& wanted);

struct ConfigWriteOutcome {
  enum class Kind { Written, AlreadySet, Unreadable, Busy, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // Unreadable and Failed
};

// Writes the entry into the file (none: takes it out). The file must be a regular file (or
// missing) under `home`; a link is followed to its target, never replaced. The first change
// keeps the file as it was in "<name>.velto.bak" beside it; the new file keeps the old one's
// mode (0600 for a new file), and the change is read back before success is reported.
ConfigWriteOutcome write_client_entry(const std::filesystem::path& path, const std::optional<ServerEntry>& wanted,
                                      const std::filesystem::path& home);

}  // namespace velto_app_lib::assistant
