#pragma once
// The start-up sequence, run once on the main thread before the loop's first event, and the
// library entry below the program's main.
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velto_app_lib::shell {
class App;
}

namespace velto_app_lib::startup {

using shell::App;

// Start-up in two parts. `begin` builds the application state and every plain shared state,
// creates the main window (its page starts loading), gives it the theme's background and shows
// it when this start shows it; the program then lets the page paint and runs the remaining
// steps one at a time with `next` (the overlay, background work, dictation keys, tray, launch at login,
// update announcements, crash reports). A failure of either is the error that stops the program.
class StartupSequence {
 public:
  struct Facts;
  explicit StartupSequence(App& app);
  ~StartupSequence();
  StartupSequence(const StartupSequence&) = delete;
  StartupSequence& operator=(const StartupSequence&) = delete;

  [[nodiscard]] std::expected<void, std::string> begin();
  // Whether `begin` showed the main window.
  bool main_shown() const { return main_shown_; }
  bool done() const;
  [[nodiscard]] std::expected<void, std::string> next();

 private:
  App& app_;
  std::unique_ptr<Facts> facts_;
  std::size_t next_ = 0;
  bool main_shown_ = false;
};

// The whole start-up at once: `begin` and then every remaining step.
[[nodiscard]] std::expected<void, std::string> setup_hook(App& app);

// Whether a start counts as hidden: "--background" among the arguments, or a desktop's command.
bool background_start(const std::vector<std::string>& args);
// Whether it showed the main window.
bool decide_first_show(App& app, bool setup_in_progress);
void reconcile_launch_at_login(App& app, bool login_entry_wanted);
void apply_title_bar_colors(App& app);

// The program's entry for the application (not the relay); returns the exit status.
int run(int argc, char** argv);

// The line written to standard error once per launch.
std::string build_line();

// What "--help" or "--version" as the first argument answers on standard output, the program
// ending right after; none for any other start.
std::optional<std::string> command_line_answer(int argc, const char* const* argv);

// What a malformed command line answers on standard error, the program ending with status 2
// ("--dictate" without a word it knows, an option it does not know, with the usage); none for
// any other start.
std::optional<std::string> command_line_refusal(int argc, const char* const* argv);

// Whether the first argument is exactly "--mcp".
bool is_relay_launch(int argc, const char* const* argv);
// The relay's entry: its exit status.
int run_relay();

}  // namespace velto_app_lib::startup
