// A Wayland desktop of the tests' harness for a person to look at: starts sway, KWin or mutter
// headless (as the user nobody when run as root), prints the session's environment, starts the
// command given after the desktop's name in it, and keeps it until standard input closes. A line
// "shot <file.png>" on standard input takes a screenshot.
//   velto_wayland_session sway|kwin|mutter [command...]
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "velto_platform/testing/private_wayland.hpp"

int main(int argc, char** argv) {
  using velto_platform::testing::Compositor;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s sway|kwin|mutter [command...]\n", argv[0]);
    return 2;
  }
  const std::string name = argv[1];
  const Compositor kind = name == "kwin" ? Compositor::Kwin : name == "mutter" ? Compositor::Mutter : Compositor::Sway;
  if (auto failed = velto_platform::testing::become_unprivileged()) {
    std::fprintf(stderr, "%s\n", failed->c_str());
    return 1;
  }
  velto_platform::testing::PrivateWayland session(kind);
  if (!session.up()) {
    std::fprintf(stderr, "%s\n", session.why_not().c_str());
    return 1;
  }
  for (const auto& e : session.environment()) std::printf("export %s\n", e.c_str());
  std::fflush(stdout);
  std::unique_ptr<velto_platform::testing::SessionProgram> program;
  if (argc > 2) program = session.start(std::vector<std::string>(argv + 2, argv + argc), {}, session.root() / "command.log");
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.starts_with("shot ")) {
      std::printf(session.screenshot(line.substr(5)) ? "shot taken\n" : "shot failed\n");
      std::fflush(stdout);
    }
  }
  return 0;
}
