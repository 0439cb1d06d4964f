#include "velto_app_lib/startup/launch_action.hpp"

#include <array>
#include <utility>

#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/meeting_shortcut.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::startup {

namespace {

struct Spelling {
  std::string_view option;
  std::string_view word;
  LaunchAction action;
};

constexpr std::array<Spelling, 5> kSpellings{{
    {"--dictate", "toggle", LaunchAction::DictateToggle},
    {"--dictate", "start", LaunchAction::DictateStart},
    {"--dictate", "stop", LaunchAction::DictateStop},
    {"--dictate", "cancel", LaunchAction::DictateCancel},
    {"--meeting", "toggle", LaunchAction::MeetingToggle},
}};

}  // namespace

std::string_view launch_action_arguments(LaunchAction action) {
  switch (action) {
    case LaunchAction::DictateToggle: return "--dictate toggle";
    case LaunchAction::DictateStart: return "--dictate start";
    case LaunchAction::DictateStop: return "--dictate stop";
    case LaunchAction::DictateCancel: return "--dictate cancel";
    case LaunchAction::MeetingToggle: return "--meeting toggle";
  }
  return "--dictate toggle";
}

std::expected<std::optional<LaunchAction>, std::string> launch_action(const std::vector<std::string>& args) {
  std::optional<LaunchAction> found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    if (option != "--dictate" && option != "--meeting") continue;
    if (found) return std::unexpected(std::string("one action at a time: --dictate or --meeting, not both"));
    const std::string_view word = i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view();
    for (const auto& s : kSpellings) {
      if (s.option == option && s.word == word) found = s.action;
    }
    if (!found) {
      return std::unexpected(option == "--dictate" ? std::string("--dictate takes toggle, start, stop or cancel")
                                                   : std::string("--meeting takes toggle"));
    }
    ++i;
  }
  return found;
}

void perform_launch_action(shell::App& app, LaunchAction action) {
  velto_base::logging::info("velto_app", "a command from the desktop", {{"command", launch_action_arguments(action)}});
  if (auto warnings = app.states().dictation_warnings.get(); warnings && !warnings->desktop_command_seen.exchange(true)) {
    attention::refresh_attention(app);
  }
  if (action == LaunchAction::MeetingToggle) {
    dictation::press_meeting_shortcut(app);
    return;
  }
  using dictation::DictationCommand;
  const DictationCommand command = action == LaunchAction::DictateStart  ? DictationCommand::Start
                                   : action == LaunchAction::DictateStop ? DictationCommand::Stop
                                   : action == LaunchAction::DictateCancel ? DictationCommand::Cancel
                                                                           : DictationCommand::Toggle;
  if (!dictation::command_dictation(app, command)) {
    velto_base::logging::warn("velto_app::dictation", "dictation is not available this session; the desktop's command did nothing",
                              {{"command", launch_action_arguments(action)}});
  }
}

}  // namespace velto_app_lib::startup
