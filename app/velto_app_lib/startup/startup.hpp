#pragma once
// The start-up sequence, run once on the main thread before the loop's first event, and the
// library entry below the program's main.
#include <expected>
#include <string>
#include <vector>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::startup {

using shell::App;

// Builds every shared state, creates and places the windows, starts the background work,
// installs the tray, decides the first show and keeps the launch-at-login entry. The four
// failures that stop the program come back as the error.
[[nodiscard]] std::expected<void, std::string> setup_hook(App& app);

// Whether a start counts as hidden: "--background" among the arguments.
bool background_start(const std::vector<std::string>& args);
void decide_first_show(App& app, bool setup_in_progress);
void reconcile_launch_at_login(App& app, bool login_entry_wanted);
void apply_title_bar_colors(App& app);

// The program's entry for the application (not the relay); returns the exit status.
int run(int argc, char** argv);

// The line written to standard error once per launch.
std::string build_line();

// Whether the first argument is exactly "--mcp".
bool is_relay_launch(int argc, const char* const* argv);
// The relay's entry: its exit status.
int run_relay();

}  // namespace velto_app_lib::startup
