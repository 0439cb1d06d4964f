#pragma once
// A meeting file read whole, refused once it grows past what such a file can be.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velto_core::meeting::tracks {

[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace velto_core::meeting::tracks
