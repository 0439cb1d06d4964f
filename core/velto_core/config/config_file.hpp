#pragma once
// config.json on disk: loaded once at start-up (never failing, never writing the file) and
// saved whole through a temporary file on every settings change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "velto_core/config/app_config.hpp"

namespace velto_core::config {

// The file's schema version is newer than this program reads: the session refuses every save.
struct ConfigTooNew {
  std::uint64_t found_version = 0;
  std::uint64_t max_version = kSchemaVersion;
  friend bool operator==(const ConfigTooNew&, const ConfigTooNew&) = default;
};

// The settings could not be read (the file, or the environment's overrides of it): the
// session refuses every save, so that nothing the user set is written over with defaults.
struct ConfigUnusable {
  enum class Source : std::uint8_t { File, Environment };
  Source source = Source::File;
  std::string reason;  // what went wrong, in a phrase
  friend bool operator==(const ConfigUnusable&, const ConfigUnusable&) = default;
};

// Why the session refuses every save.
using WriteRefusal = std::variant<ConfigTooNew, ConfigUnusable>;

struct ConfigError {
  enum class Kind : std::uint8_t { Read, Write, TooNew, Unusable };
  Kind kind = Kind::Read;
  std::string detail;     // Read, Write: what went wrong; Unusable: why the settings could not be read
  ConfigTooNew too_new;   // TooNew
  std::string message() const;

  static ConfigError read(std::string detail) { return {Kind::Read, std::move(detail), {}}; }
  static ConfigError write(std::string detail) { return {Kind::Write, std::move(detail), {}}; }
};

struct LoadedConfig {
  AppConfig config;
  std::optional<WriteRefusal> write_refusal;
  std::optional<std::string> warning;
};

// The largest settings file that is read; a larger one is refused, as is anything but a
// regular file (a pipe would block the start, a device would never end).
inline constexpr std::size_t kMaxConfigBytes = 2u << 20;

// The environment as "NAME=value" entries.
using Environment = std::vector<std::string>;

// Loads the settings with the process environment's VELTO__ overlay. A temporary file left by
// an interrupted save is removed first.
LoadedConfig load_config(const std::filesystem::path& path);
LoadedConfig load_config(const std::filesystem::path& path, const Environment& environment);

// Copies an unusable settings file aside as "<name>.bak.<unix ms>", unless a backup holds the
// same bytes already. Three backups are kept: the oldest, which holds what the user had before
// failures repeated, and the two newest.
void backup_unparseable_config(const std::filesystem::path& path);

// Makes the settings folder and any missing parent owner-only (0700); an existing folder
// owned by this user loses its group and other access.
[[nodiscard]] std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Writes the record as pretty JSON through "<name>.tmp", flushed to disk before it replaces
// the file. A settings file that is a symbolic link is written where the link points, so the
// link stays. Refuses without touching the disk when the session holds a write refusal.
[[nodiscard]] std::expected<void, ConfigError> save_config(const std::filesystem::path& path, const AppConfig& config,
                                             const std::optional<WriteRefusal>& write_refusal);

// Where a write of the settings file lands: the path with its symbolic links followed (also
// one whose target does not exist yet), or an error for a loop.
[[nodiscard]] std::expected<std::filesystem::path, std::string> settings_write_target(const std::filesystem::path& path);

// The record as the settings file holds it.
std::string config_text(const AppConfig& config);

}  // namespace velto_core::config
