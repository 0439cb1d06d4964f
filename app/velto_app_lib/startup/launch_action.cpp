/*
 * Reads and writes the desktop's commands through one table of spellings, so both directions
 * agree. launch_action parses strictly and words its refusals; forwarded_action narrows that to
 * lines with nothing else on them; hand_action_to_running sends such a line to the running program
 * and turns the outcome into an exit status, or into none when this start should go on.
 */
#include "velto_app_lib/startup/launch_action.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <variant>

#include "velto_app_lib/context/identity.hpp"
#include "velto_base/program/command_line.hpp"
#include "velto_platform/desktop/single_instance.hpp"

namespace velto_app_lib::startup {

namespace {

namespace desk = velto_platform::desktop;

// The views point at string literals, so what launch_action_arguments returns stays valid for the
// whole run.
struct Spelling {
  std::string_view option;
  std::string_view word;
  LaunchAction action;
  std::string_view arguments;  // the two together, as a command line carries them
};

// The last column must be the option, one space and the word: the fuzz target splits it at the
// first space and expects the same action back. A new option also needs adding to the test in
// launch_action and to the lists given to unknown_option.
constexpr std::array<Spelling, 5> kSpellings{{
    {"--dictate", "toggle", LaunchAction::DictateToggle, "--dictate toggle"},
    {"--dictate", "start", LaunchAction::DictateStart, "--dictate start"},
    {"--dictate", "stop", LaunchAction::DictateStop, "--dictate stop"},
    {"--dictate", "cancel", LaunchAction::DictateCancel, "--dictate cancel"},
    {"--meeting", "toggle", LaunchAction::MeetingToggle, "--meeting toggle"},
}};

}  // namespace

std::string_view launch_action_arguments(LaunchAction action) {
  for (const auto& s : kSpellings) {
    if (s.action == action) return s.arguments;
  }
  return kSpellings.front().arguments;
}

std::expected<std::optional<LaunchAction>, std::string> launch_action(const std::vector<std::string>& args) {
  std::optional<LaunchAction> found;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    if (option != "--dictate" && option != "--meeting") continue;
    // Tested before the word is read, so a second action is refused even when it repeats the
    // first, as in "--dictate stop --dictate stop".
    if (found) return std::unexpected(std::string("one action at a time: --dictate or --meeting, not both"));
    // An option at the end of the line gets an empty word, which matches no row and ends in the
    // sentence below.
    const std::string_view word = i + 1 < args.size() ? std::string_view(args[i + 1]) : std::string_view();
    for (const auto& s : kSpellings) {
      if (s.option == option && s.word == word) found = s.action;
    }
    if (!found) {
      return std::unexpected(option == "--dictate" ? std::string("--dictate takes toggle, start, stop or cancel")
                                                   : std::string("--meeting takes toggle"));
    }
    // Steps over the word just used: with the option at 0 and its word at 1, the loop goes on at
    // 2.
    ++i;
  }
  return found;
}

std::optional<LaunchAction> forwarded_action(int argc, const char* const* argv) {
  if (argc < 2) return std::nullopt;
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto action = launch_action(args);
  if (!action || !*action) return std::nullopt;
  // Any other option (--help among them) is the whole program's to answer or refuse.
  if (velto_base::program::unknown_option(argc, argv, {"--background", "--dictate", "--meeting"})) return std::nullopt;
  return *action;
}

std::optional<int> hand_action_to_running(int argc, const char* const* argv) {
  if (!forwarded_action(argc, argv)) return std::nullopt;
  auto dir = desk::instance_dir(context::kIdentifier);
  if (!dir) return std::nullopt;
  std::error_code ec;
  // With the error code, a working folder that no longer exists gives an empty path instead of an
  // exception.
  desk::SecondLaunch launch{std::vector<std::string>(argv + 1, argv + argc), std::filesystem::current_path(ec).string()};
  auto handed = desk::hand_over_to_running(*dir, launch);
  if (!handed) {
    std::fprintf(stderr, "[single-instance] %s\n", handed.error().c_str());
    return 1;
  }
  // The outer result says whether the attempt failed, the inner one whether there was an outcome
  // at all; without one this start goes on.
  if (!*handed) return std::nullopt;
  if (std::holds_alternative<desk::HandedOver>(**handed)) return 0;
  if (auto* unanswered = std::get_if<desk::Unanswered>(&**handed)) {
    std::fprintf(stderr, "[single-instance] Velto is running but did not take the command (%s).\n", unanswered->reason.c_str());
    return 1;
  }
  return std::nullopt;
}

}  // namespace velto_app_lib::startup
