#pragma once
// The program's own folder. An installed Velto lives in a folder that holds the program and
// nothing else, marked by the file "velto-program.json" that the install rules write and every
// update package carries. The updater replaces only a folder with that mark: the files beside a
// program run from anywhere else (~/.local/bin, a build tree) are never touched.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velto_app_lib::updater {

inline constexpr std::string_view kProgramMarkFile = "velto-program.json";

// The mark as the install writes it: the product and its identifier, one line of JSON.
std::string program_mark_text();
// Whether `text` is the mark of this program (a JSON object naming its identifier).
bool reads_as_program_mark(std::string_view text);

// Whether the program in `dir` was installed by the system's package manager (its mark says
// so, "installed_by"), which then updates it: Velto never replaces such a folder.
bool installed_by_package_manager(const std::filesystem::path& dir);

// Whether `dir` is the program's own folder: it holds the mark as a plain file (not a link).
[[nodiscard]] std::expected<void, std::string> check_program_folder(const std::filesystem::path& dir);
// The same, and this user may replace it (an install for all users is the system's to update).
[[nodiscard]] std::expected<void, std::string> check_replaceable(const std::filesystem::path& dir);

// Where the previous version waits beside the program's folder after an update until the new
// one has said that it started: "<parent>/.<folder>.previous".
std::filesystem::path previous_version_folder(const std::filesystem::path& program_dir);
// Where the switch marks the new version as on trial until it has started:
// "<parent>/.<folder>.trial" (update_trial.hpp).
std::filesystem::path trial_mark_path(const std::filesystem::path& program_dir);
// The prefix of the folders a new version is unpacked into beside the program's folder:
// ".<folder>.new-" and six characters.
std::string unpack_folder_prefix(const std::filesystem::path& program_dir);

// What an update cut off by a crash or a power cut left behind, removed at the next start: a
// partial download in `download_dir`, half-unpacked versions beside a marked program folder,
// and, unless this run or another start is a new version still on trial, the previous version.
// Each removal is logged.
void sweep_update_leftovers(const std::filesystem::path& program_dir, const std::optional<std::filesystem::path>& download_dir,
                            bool keep_previous);

}  // namespace velto_app_lib::updater
