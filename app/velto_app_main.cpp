// velto_app, the program the desktop starts: a command for the running Velto from the desktop's
// own shortcut settings ("velto_app --dictate stop" on a key's release) is handed over here,
// without loading the window toolkit, the web view and the speech runtime, whose loading and
// relocation cost a start most of its time; any other start becomes the program beside it, with
// the same arguments and environment.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "velto_app_lib/startup/launch_action.hpp"

int main(int argc, char** argv) {
  if (auto status = velto_app_lib::startup::hand_action_to_running(argc, argv)) return *status;
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::fprintf(stderr, "velto_app: could not find the program's folder: %s\n", ec.message().c_str());
    return 1;
  }
  const auto program = self.parent_path() / "velto-desktop";
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "velto_app: could not start %s: %s\n", program.c_str(), std::strerror(errno));
  return 1;
}
