#pragma once
// Files the crash side and the bundles create: always new (O_EXCL), private (0600) and never
// reached through a symbolic link someone left in the way.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace velto_core::crash_report {

enum class CreateResult { Written, NameTaken };

// Creates `path` exclusively and writes `bytes`; NameTaken when something already has the name.
[[nodiscard]] std::expected<CreateResult, std::string> write_new_file(const std::filesystem::path& path,
                                                                      std::string_view bytes);
// Writes `bytes` over an existing regular file (never through a link), truncating it.
[[nodiscard]] std::expected<void, std::string> overwrite_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace velto_core::crash_report
