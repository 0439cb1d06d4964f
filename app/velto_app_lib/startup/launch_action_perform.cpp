/*
 * Carries out one desktop command in the running program: it logs the command, marks that desktop
 * commands work here, then passes it to the meeting shortcut or to dictation. A command that
 * dictation cannot take ends as a warning in the log.
 */
#include "velto_app_lib/attention/attention.hpp"
#include "velto_app_lib/dictation/dictation_keys.hpp"
#include "velto_app_lib/dictation/meeting_shortcut.hpp"
#include "velto_app_lib/shell/app.hpp"
#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_base/logging/log.hpp"

namespace velto_app_lib::startup {

void perform_launch_action(shell::App& app, LaunchAction action) {
  velto_base::logging::info("velto_app", "a command from the desktop", {{"command", launch_action_arguments(action)}});
  // exchange returns the old value, so the attention state is refreshed for the first command and
  // not for later ones. Without a warnings object nothing is marked.
  if (auto warnings = app.states().dictation_warnings.get(); warnings && !warnings->desktop_command_seen.exchange(true)) {
    attention::refresh_attention(app);
  }
  if (action == LaunchAction::MeetingToggle) {
    dictation::press_meeting_shortcut(app);
    return;
  }
  using dictation::DictationCommand;
  // DictateToggle takes the last branch, and so would a newly added action without a case of its
  // own.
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
