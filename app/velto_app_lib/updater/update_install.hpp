#pragma once
// Downloading, verifying and installing an update on Linux. The package is one zip archive of
// the contents of the program's own folder (its files at the archive's top, the folder's mark
// among them), signed with minisign. It is streamed into a private folder under a size cap, read
// back once, and that one copy is checked against the signature and then unpacked, so the bytes
// installed are exactly the bytes verified. Only a folder that carries the program's mark is
// replaced: the archive is unpacked into a new folder beside it, the two are switched by rename,
// and the previous version waits beside until the new one has started (update_restart.hpp).
// Anything that fails before the switch leaves the running version as it was.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/updater/program_folder.hpp"
#include "velto_base/json/codec.hpp"
#include "velto_app_lib/updater/update_check.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::updater {

// "update-download-progress": the bytes so far, of the total when the server said it.
struct UpdateDownloadProgress {
  std::uint64_t downloaded_bytes = 0;
  std::optional<std::uint64_t> total_bytes;
};

inline constexpr std::string_view kNoUpdateToInstall = "no update is available to install";
inline constexpr std::string_view kInstallRunning = "An update is already being installed.";

struct InstallPlan {
  // The program's own folder, marked as such; the update replaces it whole.
  std::filesystem::path program_dir;
  // The program's file name inside it; a package without it is refused.
  std::string program_name;
  // Where the download is kept while it arrives; made private (0700) before use.
  std::filesystem::path download_dir;
  std::uint64_t max_bytes = std::uint64_t{512} << 20;
  // Runs after the switch: prepares the exit and starts the new program.
  std::function<void()> restart;
};
// The plan for the running program; refused when its folder is not the program's own.
[[nodiscard]] std::expected<InstallPlan, std::string> install_plan(shell::App& app);

// The version whose What's new view opens after the restart: the update's, when it brings
// notes of a version newer than the running one.
std::optional<std::string> whats_new_reopen_version(std::string_view version, const std::optional<std::string>& notes,
                                                    const SemanticVersion& running);

// The signed comment must name the version on offer ("version:2.11.0"), so a package signed
// for an older release cannot be passed off as a newer one.
[[nodiscard]] std::expected<void, std::string> check_signed_version(std::string_view trusted_comment, std::string_view version);

// Unpacks a zip archive into `into` (an empty folder): plain files and folders only, each
// name inside the folder, in all at most `max_unpacked` bytes.
[[nodiscard]] std::expected<void, std::string> unpack_update_archive(std::string_view archive, const std::filesystem::path& into,
                                                                     std::uint64_t max_unpacked);

// Runs the unpacked program with --version, before it is switched in: it must end within
// `limit` and name `version` ("velto-app 2.11.0 (…)"), so that a version that cannot run here
// (a library missing, another processor) is never put in place.
[[nodiscard]] std::expected<void, std::string> self_test_program(const std::filesystem::path& program, std::string_view version,
                                                                 std::chrono::seconds limit = std::chrono::seconds(20));

// Puts `fresh` in the place of `current` by rename; both must carry the program's mark. The
// old version goes to `previous_version_folder(current)`, where it waits until the new one has
// started, and the trial mark is written first.
[[nodiscard]] std::expected<void, std::string> switch_program_folder(const std::filesystem::path& fresh,
                                                                     const std::filesystem::path& current);

// The whole install; success when the new version is in place and the restart was asked for.
[[nodiscard]] std::expected<void, std::string> download_and_install_update(shell::App& app, const UpdaterSettings& settings,
                                                                           const InstallPlan& plan);

// The sweep of what an interrupted update left (program_folder.hpp) for the running program;
// skipped while an install runs.
void sweep_update_leftovers(shell::App& app);

// Ends the program through its normal exit (which drains queued telemetry) and has it start
// the new version once it has exited.
void prepare_for_update_exit(shell::App& app);

}  // namespace velto_app_lib::updater

VELTO_JSON_CODEC(velto_app_lib::updater::UpdateDownloadProgress);
