// A later launch's line as the running program reads it (any process of the user's may write
// one to the instance socket) and the command it carries: no input may crash, hang or leak; a
// command read from it reads the same from the arguments the desktop's settings are given for
// it; and a launch carries at most one command, or is refused with a sentence.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velto_app_lib/startup/launch_action.hpp"
#include "velto_base/testing/fuzz_fail.hpp"
#include "velto_platform/desktop/launch_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace su = velto_app_lib::startup;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto launch = velto_platform::desktop::read_launch_message(line);
  if (!launch) return 0;
  const auto action = su::launch_action(launch->args);
  if (!action) {
    if (action.error().empty()) velto_base::testing::fuzz_fail("a refused command has no sentence");
    return 0;
  }
  if (!*action) return 0;
  const std::string text(su::launch_action_arguments(**action));
  const auto space = text.find(' ');
  const auto again = su::launch_action({text.substr(0, space), text.substr(space + 1)});
  if (!again || *again != *action) velto_base::testing::fuzz_fail("a command reads differently from its own arguments");
  // The line the launch would send reads back as the same launch.
  const auto echoed = velto_platform::desktop::read_launch_message(velto_platform::desktop::launch_message(*launch));
  if (!echoed || su::launch_action(echoed->args) != action) velto_base::testing::fuzz_fail("a launch written again carries another command");
  return 0;
}
