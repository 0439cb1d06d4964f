#pragma once
// "reported.json": the keys of the crashes already handed over, as a JSON array of strings.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_core::crash_report {

// The remembered keys of "reported.json", or nothing when the file does not count.
std::optional<std::vector<std::string>> read_reported(std::string_view text);
// The file's text for these keys.
std::string reported_text(const std::vector<std::string>& keys);

}  // namespace velto_core::crash_report
