/*
 * Picks the data folder from the environment alone, read afresh on each call, without touching the
 * disk.
 */
#include "velto_base/paths/app_data.hpp"

#include <cstdlib>

namespace velto_base::paths {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  // The XDG base directory rules ignore a relative XDG_DATA_HOME.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    return std::filesystem::path(xdg) / kAppIdentifier;
  }
  const char* home = std::getenv("HOME");
  // An empty HOME is refused too, as it would give a path relative to the working directory.
  if (!home || !*home) {
    return std::unexpected(std::string("could not find the application data folder: HOME is not set"));
  }
  return std::filesystem::path(home) / ".local" / "share" / kAppIdentifier;
}

}  // namespace velto_base::paths
