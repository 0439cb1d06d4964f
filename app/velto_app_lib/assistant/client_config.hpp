#pragma once
// The relay's entry in a JSON-with-comments client configuration (Claude Desktop's), edited in
// place: only the "velto" property (or a new "mcpServers") changes, every other byte stays, and
// the file is replaced whole through a temporary file of its own, never half-written.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velto_app_lib::assistant {

// An assistant's configuration is some kilobytes; a file past this bound is not read into
// memory, nor edited.
inline constexpr std::size_t kMaxClientConfigBytes = 16u << 20;

// Environment variables an entry hands the program it starts, in the order they are written.
using ServerEnv = std::vector<std::pair<std::string, std::string>>;

struct ServerEntry {
  std::string command;
  std::vector<std::string> args;
  ServerEnv env;  // written only when there is something to hand on
  friend bool operator==(const ServerEntry&, const ServerEntry&) = default;
};

// What a JSON-with-comments configuration holds: the names of its root properties and the
// relay's entry read leniently (a command that is not text reads as empty, arguments that are
// not all texts as none, an environment keeps only its text values); no entry when "mcpServers"
// or its "velto" is absent.
struct JsoncConfig {
  std::vector<std::string> root_keys;
  std::optional<ServerEntry> entry;
};
// An error sentence naming the file as `name` when the text cannot be read as a configuration.
[[nodiscard]] std::expected<JsoncConfig, std::string> read_jsonc_config(std::string_view text, std::string_view name);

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
// missing) under `home`; a link is followed to its target, never replaced, and never out of
// `home`. The first change keeps the file as it was in "<name>.velto.bak" beside it; a file
// holding the entry is readable by its owner alone (0600 when new), one without it keeps its
// mode, and the change is read back before success is reported.
ConfigWriteOutcome write_client_entry(const std::filesystem::path& path, const std::optional<ServerEntry>& wanted,
                                      const std::filesystem::path& home);

}  // namespace velto_app_lib::assistant
