/*
 * Decides when to ask for an update and when to tell the user about one. announce_update schedules
 * the cycles, and each calls run_announce_cycle, which asks the service if a check is due, stores
 * the outcome, reads the state back and passes it to update_to_announce. The stored updater state
 * links one cycle to the next through the last check, the offer and the last notice. A click on
 * the notice goes through the shell's loop to open_whats_new.
 */
#include "velto_app_lib/updater/announcer.hpp"

#include <fmt/format.h>

#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/shell/events.hpp"
#include "velto_app_lib/window_lifecycle/window_lifecycle.hpp"
#include "velto_base/logging/log.hpp"
#include "velto_platform/desktop/notifier.hpp"

namespace velto_app_lib::updater {

namespace {

constexpr const char* kAnnounceLog = "velto_app::updater";

// A negative count would become a huge number in the unsigned cast, so a clock before 1970 gives
// nullopt.
std::optional<std::uint64_t> announcer_now(const shell::App& app) {
  const auto since = app.clock().wall().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

}  // namespace

// The order of the tests matters. A state with no check yet is due even without a readable clock,
// and a future stamp is handled before the subtraction, which is unsigned and would wrap. With a
// last check at 1000, a clock at 87399 is too early and one at 87400 is due.
bool update_check_due(const UpdaterState& state, std::optional<std::uint64_t> now_secs) {
  if (!state.last_check_unix_secs) return true;
  if (!now_secs) return false;
  if (*state.last_check_unix_secs > *now_secs) return true;
  return *now_secs - *state.last_check_unix_secs >= kCheckIntervalSecs;
}

std::optional<UpdateAnnouncement> update_to_announce(const UpdaterState& state, const SemanticVersion& running,
                                                     std::uint64_t now_secs) {
  auto offered = available_update(state, running);
  if (!offered || !offered->notes) return std::nullopt;
  const auto& notes_version = offered->notes->version;
  if (version_at_least(state.notified_version, notes_version) || version_at_least(state.seen_notes_version, notes_version)) {
    return std::nullopt;
  }
  if (state.notified_at_unix_secs) {
    // A stamp ahead of the clock counts as 0 seconds ago. The limit is inclusive: 604799 seconds
    // still holds the notice back, 604800 lets it through.
    const std::uint64_t since = now_secs > *state.notified_at_unix_secs ? now_secs - *state.notified_at_unix_secs : 0;
    if (since <= kNoticeSpacingSecs) return std::nullopt;
  }
  // notes_version refers into these notes, so it must not be read after the move.
  return UpdateAnnouncement{offered->label, std::move(*offered->notes)};
}

std::expected<void, velto_platform::desktop::NoticeError> show_update_notice(shell::App& app, const std::string& label) {
  using velto_platform::desktop::NoticeError;
  if (!app.services().notifier) return std::unexpected(NoticeError{NoticeError::Kind::Unsupported, {}});
  velto_platform::desktop::OsNotice n{fmt::format("Velto {} is ready", label), "Click to see what's new.",
                                      std::string("See what's new"), std::nullopt, std::string(kUpdateNoticeTag)};
  // The notifier's callback only posts; the window is opened from the shell's loop.
  auto on_click = [&app](std::string_view) {
    if (auto posted = app.shell().post([&app] { open_whats_new(app); }); !posted) {
      velto_base::logging::warn(kAnnounceLog, "What's new could not open Velto", {{"err", "the main loop is gone"}});
    }
  };
  return app.services().notifier->show(n, "ai.velto.app", std::move(on_click));
}

AnnouncerServices announcer_services(UpdaterSettings settings, std::function<bool()> recording_active) {
  AnnouncerServices s;
  // A build without an update service never asks: no check at all, rather than a failed one.
  if (!update_endpoints(settings).empty()) s.check = [settings = std::move(settings)] { return check_update_endpoint(settings); };
  s.recording_active = std::move(recording_active);
  return s;
}

void run_announce_cycle(shell::App& app, const SemanticVersion& running, const AnnouncerServices& services) {
  if (services.check && update_check_due(load_updater_state(app), announcer_now(app))) {
    auto outcome = services.check();
    if (outcome.kind == CheckKind::Failed) {
      velto_base::logging::info(kAnnounceLog, "background update check failed", {{"error", outcome.error}});
    }
    record_check_outcome(app, outcome);
  }
  const std::uint64_t now = announcer_now(app).value_or(0);
  // Loaded again because record_check_outcome may just have stored a new offer, which can then be
  // announced in this same cycle.
  auto announcement = update_to_announce(load_updater_state(app), running, now);
  if (!announcement) return;
  // Returns before the notice is stored, so the next cycle tries again. The function is called
  // without a test for empty, so callers must supply one.
  if (services.recording_active()) return;
  auto shown = show_update_notice(app, announcement->label);
  if (shown) {
    velto_base::logging::info(kAnnounceLog, "announced an update");
  } else if (shown.error().kind == velto_platform::desktop::NoticeError::Kind::Failed) {
    velto_base::logging::warn(kAnnounceLog, "the update notice could not be shown", {{"err", shown.error().message()}});
  } else {
    velto_base::logging::debug(kAnnounceLog, "no update notice: not allowed or not supported here");
  }
  // Recorded whatever the notice did, so the version is not announced again.
  modify_updater_state(app, [&](UpdaterState& s) {
    // The notes' version is stored, not the label, because update_to_announce compares against
    // that one.
    s.notified_version = announcement->notes.version;
    s.notified_at_unix_secs = now;
  });
}

void announce_update(shell::App& app, std::function<bool()> recording_active) {
  app.runtime().after("update announcer", kFirstCycleDelay, [&app, recording_active] {
    // The check waits on the network: the cycle runs on the blocking pool, and the hour to the
    // next one counts from its end.
    app.runtime().repeat_blocking("update announcer", [&app, recording_active] {
      // Read anew in each cycle, so changed settings count from the next one.
      const auto settings = updater_settings(app);
      run_announce_cycle(app, settings.running, announcer_services(settings, recording_active));
      return std::chrono::duration_cast<std::chrono::milliseconds>(kCycleInterval);
    });
  });
}

void open_whats_new(shell::App& app) {
  // The event goes out only after the window was shown; on failure the click ends with a log line.
  if (auto shown = window_lifecycle::show_main_window(app, std::nullopt); !shown) {
    velto_base::logging::warn(kAnnounceLog, "What's new could not open Velto", {{"err", shown.error()}});
    return;
  }
  (void)shell::emit(app, shell::events::kWhatsNewOpen, {});
}

}  // namespace velto_app_lib::updater
