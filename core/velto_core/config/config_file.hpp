#pragma once
// config.json on disk: loaded once at start-up (never failing, never writing the file) and
// saved whole through a temporary file on every settings change.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "velto_core/config/app_config.hpp"

namespace velto_core::config {

// The file's schema version is newer than this program reads: the session refuses every save.
struct ConfigTooNew {
  std::uint64_t found_version = 0;
  std::uint64_t max_version = kSchemaVersion;
  friend bool operator==(const ConfigTooNew&, const ConfigTooNew&) = default;
};

struct ConfigError {
  enum class Kind : std::uint8_t { Read, Write, TooNew };
  Kind kind = Kind::Read;
  std::string detail;     // Read, Write: what went wrong
  ConfigTooNew too_new;   // TooNew
  std::string message() const;

  static ConfigError read(std::string detail) { return {Kind::Read, std::move(detail), {}}; }
  static ConfigError write(std::string detail) { return {Kind::Write, std::move(detail), {}}; }
};

struct LoadedConfig {
  AppConfig config;
  std::optional<ConfigTooNew> write_refusal;
  std::optional<std::string> warning;
};

// The environment as "NAME=value" entries.
using Environment = std::vector<std::string>;

// Loads the settings with the process environment's VELTO__ overlay.
LoadedConfig load_config(const std::filesystem::path& path);
LoadedConfig load_config(const std::filesystem::path& path, const Environment& environment);

// Copies an unusable settings file aside as "<name>.bak.<unix ms>", keeping the three newest.
void backup_unparseable_config(const std::filesystem::path& path);

// Makes the settings folder and any missing parent owner-only (0700); an existing folder
// owned by this user loses its group and other access.
[[nodiscard]] std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Writes the record as pretty JSON through "<name>.tmp", flushed to disk before it replaces
// the file. Refuses without touching the disk when the session holds a write refusal.
[[nodiscard]] std::expected<void, ConfigError> save_config(const std::filesystem::path& path, const AppConfig& config,
                                             const std::optional<ConfigTooNew>& write_refusal);

// The record as the settings file holds it.
std::string config_text(const AppConfig& config);

}  // namespace velto_core::config
