#pragma once
// The background update check and the one-time notice about a newer version. A cycle runs 10 s
// after start and then every hour: the check when the last one is a day old, then the notice
// when an offered version brings notes the user has neither been told about nor seen, no
// notice went out in the last seven days, and nothing records.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "velto_app_lib/updater/update_check.hpp"
#include "velto_platform/desktop/notifier.hpp"

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::updater {

inline constexpr std::chrono::seconds kFirstCycleDelay{10};
inline constexpr std::chrono::seconds kCycleInterval{3600};
inline constexpr std::uint64_t kCheckIntervalSecs = 86400;
inline constexpr std::uint64_t kNoticeSpacingSecs = 604799;
// The update notice's tag: a later one takes the place of an earlier one still on screen.
inline constexpr std::string_view kUpdateNoticeTag = "velto-update";

struct UpdateAnnouncement {
  std::string label;
  ManifestNotes notes;
};

// Whether the daily check is due at `now` (none: the clock reads before 1970). A last check
// stamped in the future (the clock was set back) counts as due, so checks do not stop.
bool update_check_due(const UpdaterState& state, std::optional<std::uint64_t> now_secs);

std::optional<UpdateAnnouncement> update_to_announce(const UpdaterState& state, const SemanticVersion& running,
                                                     std::uint64_t now_secs);

// What one cycle reaches outside: the check, the recording state and the notice itself.
struct AnnouncerServices {
  std::function<CheckOutcome()> check;  // none: the build has no update service to ask
  std::function<bool()> recording_active;
};
AnnouncerServices announcer_services(UpdaterSettings settings, std::function<bool()> recording_active);

// One cycle, on the caller's thread.
void run_announce_cycle(shell::App& app, const SemanticVersion& running, const AnnouncerServices& services);

// Shows the update notice; a click opens What's new.
[[nodiscard]] std::expected<void, velto_platform::desktop::NoticeError> show_update_notice(shell::App& app,
                                                                                          const std::string& label);

}  // namespace velto_app_lib::updater
