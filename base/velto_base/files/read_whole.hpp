#pragma once
// Reading a whole file the program keeps or finds (settings, records, caches, crash files,
// model files) with a bound on its size: a file grown past any size its writer makes (a damaged
// or foreign one) is refused, never read into memory whole.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velto_base::files {

// The file's bytes, or the system's error; std::errc::file_too_large when it holds more than
// `max_bytes` (found while reading, so a file that grows meanwhile is caught too).
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace velto_base::files
