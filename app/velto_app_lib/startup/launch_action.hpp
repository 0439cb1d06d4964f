#pragma once
// The commands a launch carries to the running program, for the desktop's own shortcut settings
// where the desktop gives programs no global shortcuts: "velto_app --dictate toggle".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::startup {

enum class LaunchAction : std::uint8_t { DictateToggle, DictateStart, DictateStop, DictateCancel, MeetingToggle };

// The command line of an action, as the desktop's settings run it: "--dictate toggle".
std::string_view launch_action_arguments(LaunchAction action);

// The action the arguments ask for, none for a plain start; a sentence for an action asked
// wrongly ("--dictate" without a word it knows, two actions at once).
[[nodiscard]] std::expected<std::optional<LaunchAction>, std::string> launch_action(const std::vector<std::string>& args);

// The action of a command line that asks for nothing else ("--dictate toggle", with
// "--background" at most): the one a launch may hand over without starting the program.
[[nodiscard]] std::optional<LaunchAction> forwarded_action(int argc, const char* const* argv);

// Hands such an action to the running Velto: the exit status once it took it (0) or could not
// be reached (1, said on standard error); none when no Velto runs or the launch asks for more,
// and this start goes on.
[[nodiscard]] std::optional<int> hand_action_to_running(int argc, const char* const* argv);

// Does it in the running program, without waiting for what it starts; logs what it could not do.
void perform_launch_action(shell::App& app, LaunchAction action);

}  // namespace velto_app_lib::startup
