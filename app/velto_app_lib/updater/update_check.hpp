#pragma once
// Asking the update service what is on offer, recording the answer in the state file, and the
// updater status the pages and the tray show.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velto_base/json/codec.hpp"
#include "velto_app_lib/updater/release_notes.hpp"
#include "velto_app_lib/updater/updater_state.hpp"
#include "velto_app_lib/updater/versions.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::updater {

inline constexpr std::string_view kInstallWaits = "Velto can install after this meeting.";
inline constexpr std::string_view kNoEndpoints = "Updater does not have any endpoints set.";
inline constexpr std::string_view kNotSecure = "The configured updater endpoint must use a secure protocol like `https`.";
inline constexpr std::string_view kNoValidAnswer = "Could not fetch a valid release JSON from the remote";

// What the updater works with: the endpoint templates and the public key of the generated
// context, the running version, and this machine's target and architecture.
struct UpdaterSettings {
  std::vector<std::string> endpoint_templates;
  std::string public_key;
  std::string running_text;
  SemanticVersion running;
  std::string target = "linux";
  std::string arch = "x86_64";
};
UpdaterSettings updater_settings(const shell::App& app);
// The download page of the update host.
std::string release_page_url();

// One release as the service offers it.
struct RemoteRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

// Reads the service's answer; the platform key is "<target>-<arch>".
[[nodiscard]] std::expected<RemoteRelease, std::string> read_update_answer(std::string_view body, std::string_view platform);

enum class CheckKind : std::uint8_t { UpToDate, Available, Failed };
struct CheckOutcome {
  CheckKind kind = CheckKind::UpToDate;
  std::optional<RemoteRelease> release;  // Available
  std::string error;                     // Failed
};

// The templates that read as absolute URLs; the others are logged and left out.
std::vector<std::string> update_endpoints(const UpdaterSettings& settings);
// Asks each endpoint in turn (HTTPS, or plain HTTP to this machine only) and gives the first
// valid answer; an offer counts only when it is newer than the running version.
CheckOutcome check_update_endpoint(const UpdaterSettings& settings);

void apply_check_outcome(UpdaterState& state, const CheckOutcome& outcome, std::uint64_t now_secs);
// Stores the outcome and announces the status.
void record_check_outcome(shell::App& app, const CheckOutcome& outcome);

struct UpdateCheckOutcome {
  CheckOutcome outcome;
  std::optional<std::string> available_label;
};
UpdateCheckOutcome run_update_check(shell::App& app, const UpdaterSettings& settings);

struct AvailableUpdate {
  std::string version;
  std::string label;
  std::vector<std::string> fixes;
  std::optional<ManifestNotes> notes;
};
std::optional<AvailableUpdate> available_update(const UpdaterState& state, const SemanticVersion& running);

struct UpdaterStatus {
  // The build asks an update service at all (one endpoint or more).
  bool update_service = false;
  std::optional<std::uint64_t> last_check_unix_secs;
  std::optional<std::string> last_check_error;
  std::optional<AvailableUpdate> available;
  std::optional<std::string> install_waits;
  // False where the package manager installed Velto: it updates Velto, not Velto itself.
  bool platform_supports_install = true;
};
UpdaterStatus updater_status_record(UpdaterState state, const SemanticVersion& running,
                                    std::optional<std::string> install_waits);

// A meeting that is live or starting holds the install back; a dictation does not.
bool meeting_blocks_install(shell::App& app);
UpdaterStatus updater_status(shell::App& app);

}  // namespace velto_app_lib::updater

// The status as the interface reads it ("updater-status-changed", the status command), and a
// check's outcome.
VELTO_JSON_CODEC(velto_app_lib::updater::UpdaterStatus);
VELTO_JSON_CODEC(velto_app_lib::updater::UpdateCheckOutcome);
