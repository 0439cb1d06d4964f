#include "velto_app_lib/meeting/live/live_commands.hpp"

#include "velto_app_lib/commands/registry.hpp"
#include "velto_app_lib/meeting/state/meeting_state.hpp"
#include "velto_app_lib/meeting/live/control.hpp"
#include "velto_app_lib/dictation/chord_keys.hpp"
#include "velto_app_lib/dictation/rebind.hpp"
#include "velto_app_lib/meeting/live/audio_check.hpp"
#include "velto_app_lib/meeting/live/level_check.hpp"
#include "velto_app_lib/meeting/live/origins.hpp"
#include "velto_app_lib/settings/app_state.hpp"
#include "velto_app_lib/settings/startup_services.hpp"
#include "velto_app_lib/settings_commands/settings_view.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::meeting::live {

namespace {

struct ShortcutArgs {
  std::string shortcut;
};
constexpr auto kShortcutArgs = velto_base::json::Fields{velto_base::json::req("shortcut", &ShortcutArgs::shortcut)};

// Validates, saves, then installs; a failed install leaves the new shortcut saved.
std::expected<settings_commands::SettingsView, std::string> set_meeting_shortcut(shell::App& app, const std::string& shortcut) {
  auto state = commands::need_state(app.states().settings, "state", "set_meeting_shortcut");
  if (!state) return std::unexpected(state.error());
  auto chord = dictation::validate_meeting_shortcut(shortcut, *state);
  if (!chord) return std::unexpected(chord.error());
  const auto text = dictation::chord_text(*chord);
  if (auto saved = settings::change_settings(*state, [&](velto_core::config::AppConfig& c) { c.meeting_shortcut = text; }); !saved) {
    return std::unexpected(saved.error());
  }
  if (!app.states().meeting_shortcut) {
    velto_base::logging::warn("velto_app::meeting", "the meeting shortcut was saved but could not be installed this session");
  } else if (auto installed = install_meeting_shortcut(app, text); !installed) {
    return std::unexpected(installed.error());
  }
  return settings_commands::settings_view(app, *state);
}

}  // namespace

void add_live_meeting_commands(commands::Registry& r) {
  using commands::Done;
  // A refusal reaches the page as {"sentence":…,"exit":…}, so that it can offer the way out.
  r.add<Done>("start_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    auto started = start_meeting_from(app, MeetingStartOrigin::Window, std::nullopt);
    if (!started) return std::unexpected(meeting_start_refused_json(started.error()));
    return Done{};
  });
  r.add<Done>("stop_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    if (auto done = meeting::stop_live_meeting(app); !done) return std::unexpected(done.error());
    return Done{};
  });
  r.add<Done>("pause_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    if (auto done = meeting::request_meeting_pause(app); !done) return std::unexpected(done.error());
    return Done{};
  });
  r.add<Done>("resume_meeting", [](shell::App& app) -> std::expected<Done, std::string> {
    if (auto done = meeting::request_meeting_resume(app); !done) return std::unexpected(done.error());
    return Done{};
  });
  r.add<ShortcutArgs, settings_commands::SettingsView>(
      "set_meeting_shortcut", kShortcutArgs, [](shell::App& app, ShortcutArgs a) { return set_meeting_shortcut(app, a.shortcut); });
  r.add<commands::RawJson>("test_meeting_audio", [](shell::App& app) -> std::expected<commands::RawJson, std::string> {
    if (auto done = test_meeting_audio(app); !done) return std::unexpected(done.error());
    return commands::RawJson{R"({"items":[]})"};
  });
  r.add<Done>("test_meeting_levels", [](shell::App& app) -> std::expected<Done, std::string> {
    if (auto done = test_meeting_levels(app); !done) return std::unexpected(done.error());
    return Done{};
  });
}

}  // namespace velto_app_lib::meeting::live
