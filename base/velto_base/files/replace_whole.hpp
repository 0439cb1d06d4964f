#pragma once
// Replacing a small file the program keeps (state records, pins) whole: a reader sees the old
// file or the new one, never a part, and a crash leaves one of the two.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velto_base::files {

// A temporary file beside `path` (0600), written, flushed to disk and renamed over it; the
// system's error text otherwise, and nothing left behind.
[[nodiscard]] std::expected<void, std::string> replace_whole_file(const std::filesystem::path& path, std::string_view text);

}  // namespace velto_base::files
